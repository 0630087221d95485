#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ignore/gitignore.hpp"

// Which changed paths the project file watcher reports.
namespace kestrova::watch {

// Folders at the top of a project whose changes are never reported (nor watched).
inline constexpr std::array<std::string_view, 3> ignored_dirs = {".git", "node_modules", "target"};

// `rel` is one of the ignored folders at the project's top, or lies inside one.
bool is_ignored_path(std::string_view rel);

// The project's ignore file excludes the path itself or one of its folders.
bool is_gitignored(const ignore::Gitignore& matcher, const std::filesystem::path& abs_path, std::string_view rel);

// Sorted, without duplicates and without folders that lie inside another one
// of the list; "" (the project folder) covers everything.
std::vector<std::string> collapse_dirs(std::vector<std::string> dirs);

// The path below `root` as '/'-separated text (lossy for non-UTF-8 names);
// nothing when it does not lie under the root.
std::optional<std::string> relative_text(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace kestrova::watch
