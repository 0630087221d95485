#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::terminal {

// The environment a child gets: the server's, then `overrides` in order (a
// name already present is replaced), each entry "NAME=value".
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides = {});

std::optional<std::string> environment_value(std::string_view name);

}  // namespace kestrova::terminal
