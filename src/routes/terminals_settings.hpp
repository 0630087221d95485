#pragma once

#include <optional>
#include <string>
#include <vector>

#include "terminal/submit.hpp"
#include "util/awaitable.hpp"

namespace kestrova {
struct AppState;
}

namespace kestrova::routes::terminals {

// What the terminal routes read of the settings document.
struct TerminalSettings {
    std::optional<std::string> shell;                    // terminalShell
    std::optional<std::vector<std::string>> shell_args;  // terminalShellArgs
    terminal::SubmitDelays delays;                       // slashCommandDelayMs, tabDelayMs, enterDelayMs
};

// Copies the terminal settings under the settings read lock.
Task<TerminalSettings> read_terminal_settings(const AppState& state);

// The folder of project `id`; nullopt when no project has the id.
Task<std::optional<std::string>> project_path(const AppState& state, std::string id);

}  // namespace kestrova::routes::terminals
