#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git/error.hpp"

// The first steps of every git route: the directory git runs in and the checks
// of the paths a request names.
namespace kestrova::git {

// True when `dir` holds an entry named ".git" (a folder, or the file of a
// linked worktree or submodule).
bool has_dot_git(const std::filesystem::path& dir);

// The directory of the registered, initialised submodule `submodule` inside
// `project_dir`, or the project directory when none is given. Blocking.
std::expected<std::filesystem::path, GitError> resolve_submodule_dir(const std::filesystem::path& project_dir,
                                                                     std::optional<std::string_view> submodule);

// Refuses empty, absolute and ".."-component paths with their error text.
std::optional<std::string_view> validate_relative_path(std::string_view path);

struct PathRefusal {
    unsigned status;  // 400 or 403
    std::string_view message;
};

// Checks that `relative`, joined to `root`, lies inside the root once links
// are resolved; a path about to be created is judged by its folder. Blocking.
std::optional<PathRefusal> resolve_path_in_project(const std::filesystem::path& root, std::string_view relative);

}  // namespace kestrova::git
