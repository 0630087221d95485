#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::platform {

struct ShellCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
};

// The login shell of the user in the password database; empty when unknown.
std::string password_database_shell();

// The user's shell: $SHELL, else the password database's login shell, else
// /bin/bash when present, else /bin/sh.
ShellCommand default_shell();

}  // namespace kestrova::platform
