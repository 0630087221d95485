#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "terminal/terminal_error.hpp"
#include "util/awaitable.hpp"

namespace kestrova::terminal {

class TerminalManager;

// The pauses of a submit (settings slashCommandDelayMs, tabDelayMs, enterDelayMs).
struct SubmitDelays {
    std::chrono::milliseconds slash_command{500};
    std::chrono::milliseconds tab{100};
    std::chrono::milliseconds enter{250};
};

// "/name rest" as (name, rest): the name runs to the first space, the rest
// keeps that space. None unless the text starts with "/" and is valid UTF-8.
std::optional<std::pair<std::string_view, std::string_view>> parse_slash_command(std::string_view text);

// Types a submitted text into the terminal's program: a slash command piece by
// piece ("/", pause, name, pause, Tab, pause, its arguments pasted), any other
// text as a bracketed paste, then Enter after a pause; an empty text is Enter
// alone. No lock is held during a pause, so other input may come in between
// the pieces, but never inside a paste. A failed write ends the submit.
Task<std::expected<void, TerminalError>> submit_text(TerminalManager& manager, std::string id, std::string text,
                                                     SubmitDelays delays);

// Pastes the arguments of a slash command (when not empty), then Enter after a pause.
Task<std::expected<void, TerminalError>> submit_slash_command_part(TerminalManager& manager, std::string id,
                                                                   std::string args, SubmitDelays delays);

}  // namespace kestrova::terminal
