#pragma once

#include <string>
#include <string_view>

#include "settings/agent.hpp"

// How a failed agent start is explained to the user.
namespace kestrova::acp_manager {

// "auth_required" when the text speaks of a missing login, "spawn_failed" when
// the program could not be started, else "init_failed".
std::string_view classify_spawn_error(std::string_view failure);

// The login command to suggest for the agent: "claude login", "auggie login",
// "gemini auth login" when its command line names one of them, else the
// command's last "/"-separated part followed by " login".
std::string login_hint(const settings::AgentEntry& agent);

// The "error" text of a failure of that kind.
std::string spawn_failure_message(std::string_view kind, const settings::AgentEntry& agent, std::string_view failure);

}  // namespace kestrova::acp_manager
