#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/terminal_error.hpp"

namespace kestrova::terminal {

// An agent command-line program as it starts in a terminal.
struct CliCommand {
    std::string program;  // full path
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // NAME=value words, in order
    std::string cwd;

    bool operator==(const CliCommand&) const = default;
};

// Splits a command text into words at white space outside quotes. Double and
// single quotes group and are removed; there are no escapes, so a backslash is
// an ordinary character; an unclosed quote ends with the text.
std::vector<std::string> split_command_words(std::string_view text);

// Builds the command of an agent CLI from the configured command text:
// leading NAME=value words are environment assignments, the first other word
// is the program (resolved on PATH), the rest its arguments. Without a
// command text (or with assignments only) the program is `default_program`
// alone. A program not found answers "Could not find '<word>' in PATH".
std::expected<CliCommand, TerminalError> build_agent_cli_command(const std::optional<std::string>& command,
                                                                 const std::string& default_program,
                                                                 const std::string& cwd);

}  // namespace kestrova::terminal
