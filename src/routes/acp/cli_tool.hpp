#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "http/response.hpp"
#include "terminal/terminal_error.hpp"

namespace kestrova::routes::cli {

// GET /api/cli/status
Task<http::Response> cli_status();

// What the installer needs of the terminal manager.
struct CommandTerminals {
    // Starts a one-off command in a new terminal of the project "__global__"; answers its id.
    std::function<Task<std::expected<std::string, terminal::TerminalError>>(std::string program,
                                                                            std::vector<std::string> args)>
        spawn_command_terminal;
    // Waits for the terminal's exit; false when it is gone or its events were lost.
    std::function<Task<bool>(std::string id)> wait_for_exit;
    // Empties the process-wide cache of program lookups.
    std::function<void()> clear_command_path_cache;
};

// POST /api/cli/install: {"terminalId": id}, 422 {"error":"git-not-found"}, or 500.
Task<http::Response> install_cli(CommandTerminals terminals);

}  // namespace kestrova::routes::cli
