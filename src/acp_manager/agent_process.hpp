#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace kestrova::acp_manager {

// Blocking: starts an agent program with its three standard streams piped,
// leading its own session and process group. The program is looked up on the
// server's search path ("Could not find '<name>' in PATH"); `env` is added to
// the server's environment. A start failure reads "Failed to spawn agent
// process: " and the system's text.
std::expected<platform::Process, std::string> spawn_agent_process(
    const std::string& command, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env, const std::filesystem::path& cwd);

}  // namespace kestrova::acp_manager
