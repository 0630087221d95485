#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/awaitable.hpp"

namespace kestrova::git {

// Paths with unresolved conflicts in git's order; empty on any failure.
Task<std::vector<std::string>> conflicted_files(std::filesystem::path repo_dir);

}  // namespace kestrova::git
