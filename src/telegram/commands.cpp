/*
 * Turns one text message for a claw into a reply and sends that reply to the chat it came from.
 * Help, status and usage texts are answered here, while plain text, "/send" and "/compact" go to
 * the claw manager as requests and wait for the claw's answer. Failures of such a request come
 * back as reply text, so the user sees them. "/new" replies without waiting for the restart it
 * begins.
 */
#include "telegram/commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "claws/manager.hpp"
#include "telegram/log.hpp"
#include "telegram/messages.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::telegram {

const std::string_view help_text =
    "Available commands:\n"
    "/send <message> \u2014 Send a message to this claw\n"
    "/new \u2014 Reset the session and reload the skill\n"
    "/compact \u2014 Compact the session context\n"
    "/status \u2014 Get this claw's runtime status\n"
    "/help \u2014 Show this help message\n"
    "\n"
    "You can also send plain text to route it directly to the claw.";

namespace {

constexpr std::string_view source_word = "telegram";

// The whole message must be the word: " Status " becomes "/status", while "status please" is
// returned unchanged and goes to the claw as plain text.
std::string with_bare_word_as_command(std::string text) {
    std::string word = text::to_lower(text::trim_white_space(text));
    if (word == "new" || word == "help" || word == "status" || word == "compact") return "/" + word;
    return text;
}

// The word keeps its leading slash, and reply_to_message compares it in that form.
struct Command {
    std::string word;
    std::string argument;
};

Command split_command(std::string_view text) {
    std::string_view head = text.substr(0, text.find('@'));
    auto blank = head.find(' ');
    // Without a blank the argument is empty. "/send  hello " gives the word "/send" and the
    // argument "hello", as the blanks around it are trimmed.
    if (blank == std::string_view::npos) return Command{std::string(head), {}};
    return Command{std::string(head.substr(0, blank)), std::string(text::trim_white_space(head.substr(blank + 1)))};
}

// Drops underscores, so "in_progress" is shown as "inprogress".
std::string state_name(std::string_view word) {
    std::string out;
    for (char c : word)
        if (c != '_') out += c;
    return out;
}

// The references are fine only because the caller awaits this directly, which keeps its own frame
// and arguments alive; it must not be spawned detached.
Task<std::string> trigger_reply(const std::shared_ptr<claws::ClawManager>& claws, const std::string& claw_id,
                                std::string payload, bool compacting) {
    std::string source(source_word);
    auto answer = co_await claws->trigger_claw(claw_id, std::move(payload), std::move(source));
    if (!answer) co_return "Error: " + answer.error().message();
    // A compaction may end with no text from the claw; the user then gets a confirmation instead
    // of an empty message.
    if (compacting && answer->response.empty()) co_return std::string("Session compacted.");
    co_return std::move(answer->response);
}

// Takes its arguments by value because it runs detached. The reply to "/new" doesn't wait for the
// outcome, so a failure is only logged.
Task<void> restart_for_new_session(std::shared_ptr<claws::ClawManager> claws, std::string claw_id) {
    auto restarted = co_await claws->restart_claw(claw_id);
    if (!restarted)
        log()->error("[telegram-bridge] /new restart failed for claw_id=" + claw_id + ": " +
                     restarted.error().message());
}

}  // namespace

std::string status_reply(const claws::ClawStatus& status, std::uint64_t now_ms) {
    std::string activity = "never";
    if (status.lastActivity) {
        // A last activity later than now_ms counts as 0, since the unsigned subtraction would
        // otherwise wrap to a huge number. With 5000 and 3500 the line reads "1500ms ago".
        std::uint64_t elapsed = now_ms > *status.lastActivity ? now_ms - *status.lastActivity : 0;
        activity = std::to_string(elapsed) + "ms ago";
    }
    return "Status: " + state_name(status.status) + "\nQueue: " + std::to_string(status.queueLength) +
           "\nErrors: " + std::to_string(status.errorCount) + "\nLast activity: " + activity;
}

// Slash commands are matched in lower case only: "/Help" is unknown, while the bare word "Help"
// works because it was lowered first.
Task<std::string> reply_to_message(std::shared_ptr<claws::ClawManager> claws, std::string claw_id, std::string text) {
    text = with_bare_word_as_command(std::move(text));
    if (!text.starts_with('/')) co_return co_await trigger_reply(claws, claw_id, std::move(text), false);
    Command command = split_command(text);
    if (command.word == "/help") co_return std::string(help_text);
    if (command.word == "/status") {
        // No status means the claw isn't running, which is an ordinary answer here and not an
        // error.
        auto status = claws->get_status(claw_id);
        if (!status) co_return std::string("Claw is not running.");
        co_return status_reply(*status, claws::unix_millis_now());
    }
    if (command.word == "/send") {
        if (command.argument.empty()) co_return std::string("Usage: /send <message>");
        co_return co_await trigger_reply(claws, claw_id, std::move(command.argument), false);
    }
    if (command.word == "/new") {
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, restart_for_new_session(claws, claw_id), asio::detached);
        co_return std::string("Resetting session... Skill will reload shortly.");
    }
    if (command.word == "/compact") {
        // The payload is the bare command; an argument typed after it isn't passed on.
        std::string payload = "/compact";
        co_return co_await trigger_reply(claws, claw_id, std::move(payload), true);
    }
    co_return "Unknown command '" + command.word + "'. Send /help for available commands.";
}

// bot is held by reference across both waits, so it has to outlive the returned task.
Task<void> handle_message(std::shared_ptr<claws::ClawManager> claws, std::string claw_id, std::int64_t chat_id,
                          std::string text, const BotApi& bot) {
    std::string reply = co_await reply_to_message(std::move(claws), std::move(claw_id), std::move(text));
    co_await send_reply(bot, std::move(reply), chat_id);
}

}  // namespace kestrova::telegram
