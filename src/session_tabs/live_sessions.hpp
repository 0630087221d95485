#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The running session tabs as the live list answers them.
namespace kestrova::session_tabs {

// The last message the user sent to a session, when it was sent (ms since the epoch).
struct LastMessage {
    std::string text;
    std::uint64_t at = 0;
};

struct LiveSession {
    std::string session_id;
    std::string title;
    std::string cli_type;
    std::optional<std::string> agent_id;
    std::optional<std::string> agent_name;
    std::string connection_mode;
    std::string project_id;
    std::string project_name;
    std::uint32_t ws_clients = 0;
    std::optional<LastMessage> last_message;
};

// The text cut to at most 200 bytes at a character boundary, then "...".
std::string shorten_message(std::string_view text);

// The JSON array of the live route, every key present (null when absent).
std::string live_sessions_json(const std::vector<LiveSession>& sessions);

}  // namespace kestrova::session_tabs
