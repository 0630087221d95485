#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/terminal_error.hpp"

namespace kestrova::terminal {

// The full path of program `name` on the server's PATH: the first regular file
// with an execute bit. A name holding "/" is taken as a path.
std::optional<std::string> find_in_path(std::string_view name);

// find_in_path with a process-wide memory of the names found (misses are not
// remembered). A miss answers "Could not find '<name>' in PATH". The memory is
// held during the search, so resolutions run one at a time.
std::expected<std::string, TerminalError> resolve_command_path(const std::string& name);

// Forgets every name found (after an agent CLI was installed).
void clear_command_path_cache();

}  // namespace kestrova::terminal
