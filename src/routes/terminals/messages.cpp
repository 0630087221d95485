/*
 * Turns client frames into typed messages, and terminal events and records into JSON text for the
 * socket. On the sending side a small answer struct is filled and serialised, except for output,
 * whose JSON is put together by hand. event_message picks the builder from the event's type, and
 * the functions keep no state between calls.
 */
#include "routes/terminals/messages.hpp"

#include "http/response.hpp"
#include "record/api.hpp"
#include "routes/terminals/answers.hpp"
#include "routes/terminals/requests.hpp"

namespace kestrova::routes::terminals {

namespace {

// The socket's names of activity kinds.
std::string_view kind_name(terminal::ActivityKind kind) {
    switch (kind) {
    case terminal::ActivityKind::read: return "read";
    case terminal::ActivityKind::edit: return "edit";
    case terminal::ActivityKind::run: return "run";
    case terminal::ActivityKind::think: return "think";
    case terminal::ActivityKind::response: return "response";
    case terminal::ActivityKind::tool_result: return "toolResult";
    }
    // Reached only by a value outside the cases above; it gives the function a result on every
    // path.
    return "read";
}

}  // namespace

std::optional<WsClientMessage> parse_client_message(std::string_view text) {
    auto message = record::from_text<WsClientMessage>(text);
    // The reason for a failed parse is dropped here; handle_input just skips the frame.
    if (!message) return std::nullopt;
    return std::move(*message);
}

std::string output_message(std::string_view text) {
    // Written by hand: the hottest message; the record writer took three times
    // as long on a 64 KiB frame of plain output (0.33 ms against 0.11 ms).
    constexpr std::string_view head = R"({"type":"output","data":)";
    std::string out;
    // The head is 24 bytes, the 3 hold two quotes and the closing brace, and a sixteenth of the
    // text is spare for escapes. For 65536 bytes of text that reserves 24 + 65536 + 4096 + 3 =
    // 69659; heavier escaping just makes the string grow.
    out.reserve(head.size() + text.size() + text.size() / 16 + 3);
    out += head;
    http::append_json_quoted(out, text);
    out += '}';
    return out;
}

std::string ready_message() { return record::to_json_text(ReadyMessage{}); }

std::string event_message(const terminal::TerminalEvent& event) {
    using E = terminal::TerminalEvent;
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            // Chosen at compile time from the alternative's type, so a new alternative in
            // TerminalEvent needs a branch of its own here.
            if constexpr (std::is_same_v<T, E::Output>) return output_message(e.text);
            if constexpr (std::is_same_v<T, E::Exit>) return record::to_json_text(ExitMessage{.code = e.code});
            if constexpr (std::is_same_v<T, E::Ready>) return ready_message();
            if constexpr (std::is_same_v<T, E::Cwd>) return record::to_json_text(CwdMessage{.path = e.path});
            if constexpr (std::is_same_v<T, E::SlowStart>)
                return record::to_json_text(SlowStartMessage{.elapsed = e.seconds});
        },
        event.value);
}

std::string user_message(const terminal::UserMessageRecord& record) {
    return kestrova::record::to_json_text(UserMessage{.text = record.text, .ts = record.ts});
}

std::string activity_message(const terminal::TerminalActivity& activity) {
    return record::to_json_text(ActivityMessage{.kind = std::string(kind_name(activity.kind)),
                                                .detail = activity.detail,
                                                .ts = activity.ts,
                                                .status = activity.status});
}

}  // namespace kestrova::routes::terminals
