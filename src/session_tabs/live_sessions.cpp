/*
 * Renders the running sessions as one compact JSON array, shortening long last messages on the
 * way.
 */
#include "session_tabs/live_sessions.hpp"

#include <nlohmann/json.hpp>

#include "platform/time.hpp"
#include "util/utf8.hpp"

namespace kestrova::session_tabs {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t message_bytes = 200;

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// In a 300-byte text with a three-byte character starting at byte 199, byte 200 falls inside it,
// so 199 bytes are kept. The dots come on top of the limit, so a result can reach 203 bytes.
std::string shorten_message(std::string_view text) {
    if (text.size() <= message_bytes) return std::string(text);
    // Back to the start of the character that byte 200 belongs to.
    return std::string(text.substr(0, utf8::char_start_at_or_before(text, message_bytes))) + "...";
}

std::string live_sessions_json(const std::vector<LiveSession>& sessions) {
    Json out = Json::array();
    for (const auto& s : sessions) {
        // The ordered JSON type keeps insertion order, so listing the two message keys as null
        // fixes their place; the assignments below only replace the values.
        Json item{{"sessionId", s.session_id},
                  {"title", s.title},
                  {"cliType", s.cli_type},
                  {"agentId", text_or_null(s.agent_id)},
                  {"agentName", text_or_null(s.agent_name)},
                  {"connectionMode", s.connection_mode},
                  {"projectId", s.project_id},
                  {"projectName", s.project_name},
                  {"wsClients", s.ws_clients},
                  {"lastMessage", nullptr},
                  {"lastMessageAt", nullptr}};
        if (s.last_message) {
            item["lastMessage"] = shorten_message(s.last_message->text);
            item["lastMessageAt"] = platform::millis_to_rfc3339(s.last_message->at);
        }
        out.push_back(std::move(item));
    }
    // With replace, invalid UTF-8 is written as U+FFFD. The default handler would throw, and one
    // bad title would cost the whole list.
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kestrova::session_tabs
