/*
 * Starts an agent program with piped streams, in two steps that can fail: find the command on
 * PATH, then spawn what was found. Either failure comes back as text ready to show, so callers
 * need no platform error type.
 */
#include "acp_manager/agent_process.hpp"

#include <cstdlib>

#include "platform/find_program.hpp"

namespace kestrova::acp_manager {

std::expected<platform::Process, std::string> spawn_agent_process(
    const std::string& command, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env, const std::filesystem::path& cwd) {
    // getenv gives null when PATH is unset; the lookup then receives an empty string.
    const char* path = std::getenv("PATH");
    auto program = platform::find_program(command, path ? path : "");
    if (!program) return std::unexpected("Could not find '" + command + "' in PATH");
    platform::ProcessSpec spec;
    spec.program = program->string();
    spec.args = args;
    spec.env_set = env;
    spec.cwd = cwd;
    spec.std_in = platform::Stdio::pipe();
    spec.std_out = platform::Stdio::pipe();
    spec.std_err = platform::Stdio::pipe();
    auto started = platform::spawn(spec);
    if (!started) return std::unexpected("Failed to spawn agent process: " + started.error().message());
    return std::move(*started);
}

}  // namespace kestrova::acp_manager
