#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrova::platform {

// Where a program name leads along a search path: the first regular file with
// an execute bit among the ":"-separated folders of `path_env` (empty entries
// are skipped rather than meaning the working folder). A name containing "/"
// is a path and is answered as it is.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_env);

}  // namespace kestrova::platform
