#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::terminal {

// The server's own environment, read and changed under one lock, so that a
// folder added to the search path never races a child's start.

// The environment a child gets: the server's, then `overrides` in order (a
// name already present is replaced), each entry "NAME=value".
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides = {});

std::optional<std::string> environment_value(std::string_view name);

// The user's home folder: $HOME, else the password database's, else "/".
std::string home_folder();

// Appends `folder` to the server's PATH unless an entry equals it; answers
// whether it was added, or the system error's text.
std::expected<bool, std::string> add_to_search_path(const std::string& folder);

}  // namespace kestrova::terminal
