#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::platform {

// The folders programs are looked up in: the process's PATH, then the user's
// ~/.local/bin when it exists and PATH does not list it already. Read afresh
// on every call, so a folder created or added after start-up counts at once.
std::vector<std::filesystem::path> refreshed_search_path();

// The first regular, executable file called `name` in refreshed_search_path(),
// or "Could not find '<name>' in PATH".
std::expected<std::filesystem::path, std::string> refreshed_path(std::string_view name);

// The same lookup in the given folders only.
std::expected<std::filesystem::path, std::string> find_program(std::string_view name,
                                                               const std::vector<std::filesystem::path>& folders);

}  // namespace kestrova::platform
