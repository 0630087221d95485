#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrova::terminal {

// A program and its arguments for a terminal.
struct ShellCommand {
    std::string program;
    std::vector<std::string> args;

    bool operator==(const ShellCommand&) const = default;
};

// The user's shell: $SHELL, else the shell of the password database, else
// /bin/bash, else /bin/sh; the first that is a program. Searched anew on every
// call; logs "[shell] detected shell: <path>" or "[shell] fallback to <path>".
ShellCommand detect_default_shell();

// The program of a user shell: the configured one with its arguments (none
// when only the program is set), else the detected default shell.
ShellCommand choose_shell(const std::optional<std::string>& shell, const std::optional<std::vector<std::string>>& args);

}  // namespace kestrova::terminal
