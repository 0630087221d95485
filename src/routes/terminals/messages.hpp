#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "routes/terminals/requests.hpp"
#include "terminal/activity.hpp"
#include "terminal/terminal_event.hpp"

namespace kestrova::routes::terminals {

// Reads one client frame strictly (WsClientMessage): a JSON object
// whose "type" is exactly "input", "submit", "resize" or "slash-command-part",
// with that type's fields each given once with its JSON type ("cols" and
// "rows": integers 0 to 65535); other keys are skipped. Anything else is nullopt.
std::optional<WsClientMessage> parse_client_message(std::string_view text);

// Server messages: one compact JSON object each, "type" first.
std::string output_message(std::string_view text);
std::string ready_message();
std::string event_message(const terminal::TerminalEvent& event);
std::string user_message(const terminal::UserMessageRecord& record);
std::string activity_message(const terminal::TerminalActivity& activity);

}  // namespace kestrova::routes::terminals
