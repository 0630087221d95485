/*
 * Starts an agent program with its three standard streams as pipes, after turning the command into
 * a full path. Lookup and spawn failures both come back as a TerminalError, and no process is
 * started when the lookup fails.
 */
#include "terminal/agent_process.hpp"

#include "terminal/command_path.hpp"

namespace kestrova::terminal {

std::expected<platform::Process, TerminalError> spawn_agent_process(const std::string& command,
                                                                    const std::vector<std::string>& args,
                                                                    const std::map<std::string, std::string>& env,
                                                                    const std::string& cwd) {
    auto program = resolve_command_path(command);
    if (!program) return std::unexpected(program.error());
    platform::ProcessSpec spec;
    spec.program = *program;
    spec.args = args;
    // Copies the map in key order; the keys are unique, so no name is set twice.
    spec.env_set.assign(env.begin(), env.end());
    spec.cwd = cwd;
    spec.std_in = platform::Stdio::pipe();
    spec.std_out = platform::Stdio::pipe();
    spec.std_err = platform::Stdio::pipe();
    auto child = platform::spawn(spec);
    // Keeps the system's message as the error's detail.
    if (!child) return std::unexpected(TerminalError{TerminalError::Kind::agent_spawn, child.error().message()});
    return std::move(*child);
}

}  // namespace kestrova::terminal
