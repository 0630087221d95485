#pragma once

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "terminal/terminal_error.hpp"

namespace kestrova::terminal {

// Starts an agent program that speaks the agent protocol over its standard
// streams: `command` resolved on PATH, then `args`, in `cwd`, with `env` set
// over the server's environment; stdin, stdout and stderr are pipes and the
// child leads its own session and process group. Blocking; the caller owns
// the process (reads and writes its pipes, waits for it, ends its group).
// Fails with "Could not find '<command>' in PATH" or
// "Failed to spawn agent process: <error>".
std::expected<platform::Process, TerminalError> spawn_agent_process(const std::string& command,
                                                                    const std::vector<std::string>& args,
                                                                    const std::map<std::string, std::string>& env,
                                                                    const std::string& cwd);

}  // namespace kestrova::terminal
