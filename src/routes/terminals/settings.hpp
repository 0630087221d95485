#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terminal/submit.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
}

namespace kestrova::routes::terminals {

// What the terminal routes read of the settings document.
struct TerminalSettings {
    std::optional<std::string> shell;                    // terminalShell
    std::optional<std::vector<std::string>> shell_args;  // terminalShellArgs
    terminal::SubmitDelays delays;                       // slashCommandDelayMs, tabDelayMs, enterDelayMs
};

// Copies the terminal settings under the settings read lock.
Task<TerminalSettings> read_terminal_settings(std::shared_ptr<kestrova::settings::SettingsHandle> settings);

}  // namespace kestrova::routes::terminals
