#pragma once

#include <optional>
#include <string_view>

#include "acp_manager/command.hpp"

namespace kestrova::routes::acp {

// The command a text frame of the session socket asks for: a JSON object
// whose "type" is "prompt", "cancel", "set_mode", "set_model",
// "set_config_option" or "permission_response", with that type's members.
// Anything else (not JSON, another type, a required member missing or not a
// string) is no command and is dropped without an answer.
std::optional<acp_manager::AcpCommand> parse_client_message(std::string_view text);

}  // namespace kestrova::routes::acp
