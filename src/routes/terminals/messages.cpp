#include "routes/terminals/messages.hpp"

#include "http/response.hpp"
#include "record/api.hpp"

namespace kestrova::routes::terminals {

namespace {

std::string typed(std::string_view type, std::string_view rest = {}) {
    std::string out = "{\"type\":";
    out += http::json_quote(type);
    out += rest;
    out += '}';
    return out;
}

// The socket's names of activity kinds.
std::string_view kind_name(terminal::ActivityKind kind) {
    switch (kind) {
    case terminal::ActivityKind::Read: return "read";
    case terminal::ActivityKind::Edit: return "edit";
    case terminal::ActivityKind::Run: return "run";
    case terminal::ActivityKind::Think: return "think";
    case terminal::ActivityKind::Response: return "response";
    case terminal::ActivityKind::ToolResult: return "toolResult";
    }
    return "read";
}

}  // namespace

std::optional<settings::WsClientMessage> parse_client_message(std::string_view text) {
    auto message = record::from_text<settings::WsClientMessage>(text);
    if (!message) return std::nullopt;
    return std::move(*message);
}

std::string output_message(std::string_view text) {
    // Built in one buffer: output messages are the large ones.
    constexpr std::string_view head = R"({"type":"output","data":)";
    std::string out;
    out.reserve(head.size() + text.size() + text.size() / 16 + 3);
    out += head;
    http::append_json_quoted(out, text);
    out += '}';
    return out;
}

std::string ready_message() { return typed("ready"); }

std::string event_message(const terminal::TerminalEvent& event) {
    using E = terminal::TerminalEvent;
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, E::Output>) return output_message(e.text);
            if constexpr (std::is_same_v<T, E::Exit>) return typed("exit", ",\"code\":" + std::to_string(e.code));
            if constexpr (std::is_same_v<T, E::Ready>) return ready_message();
            if constexpr (std::is_same_v<T, E::Cwd>) return typed("cwd", ",\"path\":" + http::json_quote(e.path));
            if constexpr (std::is_same_v<T, E::SlowStart>)
                return typed("slow_start", ",\"elapsed\":" + std::to_string(e.seconds));
        },
        event.value);
}

std::string user_message(const terminal::UserMessageRecord& record) {
    return typed("user-message", ",\"text\":" + http::json_quote(record.text) + ",\"ts\":" + std::to_string(record.ts));
}

std::string activity_message(const terminal::TerminalActivity& activity) {
    std::string rest = ",\"kind\":" + http::json_quote(kind_name(activity.kind)) +
                       ",\"detail\":" + http::json_quote(activity.detail) + ",\"ts\":" + std::to_string(activity.ts);
    if (activity.status) rest += ",\"status\":" + http::json_quote(*activity.status);
    return typed("activity", rest);
}

}  // namespace kestrova::routes::terminals
