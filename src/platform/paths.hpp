#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform_error.hpp"

namespace kestrova::platform {

// The search path for agent tools and players, as a PATH value: the process's
// PATH, then the user's ~/.local/bin when it exists and PATH does not list it
// already. Read afresh on every call, so a folder created or added after
// start-up counts at once.
std::string refreshed_search_path();

// The first regular, executable file called `name` on refreshed_search_path(),
// or not_in_path.
std::expected<std::filesystem::path, PlatformError> refreshed_path(std::string_view name);

// A query of the path's metadata succeeds (file, folder or anything else);
// false when that cannot be told.
bool path_exists(const std::filesystem::path& path);

}  // namespace kestrova::platform
