#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/terminal_error.hpp"
#include "util/awaitable.hpp"

namespace kestrova::terminal {

class TerminalManager;

// The three clear-screen sequences: ESC[H ESC[2J, ESC[2J ESC[H and ESC[H ESC[J.
inline constexpr std::string_view clear_screen_sequences[] = {"\x1b[H\x1b[2J", "\x1b[2J\x1b[H", "\x1b[H\x1b[J"};

// The text that defines the `kestrova` helper function in a shell of this name
// (a path or a bare name), chosen by the lower-cased file stem: a POSIX shell
// (bash, zsh, sh, dash, ...) or PowerShell. None for any other shell.
// The helper prints "__KESTROVA_OPEN__:" and the resolved folder; each text
// ends by clearing the screen.
std::optional<std::string> shell_function_text(std::string_view shell_name);

// After a short pause, types the helper function into the terminal's shell;
// answers whether a text was written.
Task<std::expected<bool, TerminalError>> inject_shell_function(TerminalManager& manager, std::string id,
                                                               std::string shell_name);

// Returns once the terminal's scrollback holds a clear-screen sequence, the
// limit has passed or the terminal is gone.
Task<void> wait_for_screen_clear(TerminalManager& manager, std::string id, std::chrono::milliseconds limit);

}  // namespace kestrova::terminal
