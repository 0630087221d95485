/*
 * Turns a stored conversation into one text block that a fresh agent session can be given.
 * build_injection_context settles which id to look up, reads its history on the blocking pool and
 * passes the messages to build_history_context, which pairs user messages with replies and formats
 * the newest pairs. A missing id, folder or readable file ends the work early with nothing; the
 * last two also log a warning.
 */
#include "acp_manager/history_injection.hpp"

#include "util/blocking_pool.hpp"

namespace kestrova::acp_manager {

namespace {

// Both pointers borrow from the caller's message vector, so an Exchange must not outlive it or
// survive a change to it.
struct Exchange {
    const std::string* user;
    const std::string* reply;  // nullptr: no reply
};

// Gives the log the size in bytes, not the conversation itself.
std::string optional_len(const std::optional<std::string>& text) {
    return text ? "Some(len=" + std::to_string(text->size()) + ")" : "None";
}

}  // namespace

std::optional<std::string> build_history_context(const std::vector<acp::AcpHistoryMessage>& messages) {
    std::vector<Exchange> exchanges;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Replies are reached only from a user message, so an assistant message before the first
        // one is dropped.
        if (messages[i].role != "user") continue;
        Exchange exchange{&messages[i].content, nullptr};
        // The first message that is neither command nor error settles the pair. For user, command,
        // assistant "a", assistant "b" the reply is "a"; for user, user the first has none.
        for (std::size_t j = i + 1; j < messages.size(); ++j) {
            const std::string& role = messages[j].role;
            if (role == "command" || role == "error") continue;
            if (role == "assistant") exchange.reply = &messages[j].content;
            break;
        }
        exchanges.push_back(exchange);
    }
    if (exchanges.empty()) return std::nullopt;
    // With 13 exchanges and a limit of 10, first is 3 and indexes 3 to 12 are kept. Comparing
    // before subtracting keeps the unsigned result from wrapping when there are fewer.
    std::size_t first = exchanges.size() > injected_exchanges ? exchanges.size() - injected_exchanges : 0;
    std::string text = "<conversation_history>\n";
    for (std::size_t i = first; i < exchanges.size(); ++i) {
        text += "[User]: " + *exchanges[i].user + "\n";
        if (exchanges[i].reply) text += "[Assistant]: " + *exchanges[i].reply + "\n";
    }
    text += "</conversation_history>\n";
    return text;
}

Task<std::optional<std::string>> build_injection_context(std::optional<std::filesystem::path> dir,
                                                         std::optional<std::string> hydrate_id,
                                                         std::optional<std::string> acp_hint,
                                                         const ManagerOptions& options) {
    diagnostic(options,
               "[acp][history-trace] build_injection_context called hydrate_id=" + optional_text(hydrate_id) +
                   " acp_hint=" + optional_text(acp_hint),
               spdlog::level::debug);
    // The hint counts only when hydrate_id is unset; a failed read of hydrate_id does not fall
    // back to it.
    std::optional<std::string> lookup_id = hydrate_id ? hydrate_id : acp_hint;
    if (!lookup_id) {
        diagnostic(options, "[acp][history-trace] build_injection_context: no lookup_id, returning None",
                   spdlog::level::debug);
        co_return std::nullopt;
    }
    diagnostic(options, "[acp][history-trace] build_injection_context: reading history file for id=" + *lookup_id,
               spdlog::level::debug);
    if (!dir) {
        diagnostic(options, "[acp] failed to read history for injection (" + *lookup_id + "): no history folder",
                   spdlog::level::warn);
        co_return std::nullopt;
    }
    // Capturing by reference works because dir and lookup_id live in this coroutine's frame, which
    // stays in place while the read is awaited.
    auto history = co_await util::run_blocking([&]() noexcept { return acp::read_history(*dir, *lookup_id); });
    if (!history) {
        diagnostic(options,
                   "[acp] failed to read history for injection (" + *lookup_id + "): " + history.error().message,
                   spdlog::level::warn);
        co_return std::nullopt;
    }
    diagnostic(options,
               "[acp][history-trace] build_injection_context: history file read ok, messages=" +
                   std::to_string(history->messages.size()) + " timeline=" + std::to_string(history->timeline.size()),
               spdlog::level::debug);
    auto text = build_history_context(history->messages);
    diagnostic(options,
               "[acp][history-trace] build_injection_context: build_history_context returned " + optional_len(text),
               spdlog::level::debug);
    co_return text;
}

}  // namespace kestrova::acp_manager
