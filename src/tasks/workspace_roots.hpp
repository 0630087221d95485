#pragma once

// The member folders of a project's workspace: checked-out git submodules,
// the members of npm/yarn ("workspaces" of package.json), pnpm
// (pnpm-workspace.yaml) and Cargo ([workspace] members of Cargo.toml)
// workspaces. Blocking; never fails.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::tasks {

// The folders relative to `root`, the empty path (the project itself) first,
// then submodule paths, then pattern matches (package.json, pnpm, Cargo, each
// glob's matches sorted); one entry per normalised path.
std::vector<std::filesystem::path> detect_workspace_roots(const std::filesystem::path& root);

// The path's plain name components only ("." and "..", a root and a drive dropped).
std::filesystem::path normalize_relative_path(const std::filesystem::path& path);

// The items of a one-line TOML array body: split at ",", trimmed, quotes removed, empty ones dropped.
std::vector<std::string> split_toml_array_items(std::string_view text);

// The folders under `root` that `pattern` ("*", "?", "[a-z]", "[!x]" within a
// component, "**" for any number of levels) names, relative to `root`,
// normalised and in path order. Wildcard components match ASCII letters
// without regard to case; an invalid pattern matches nothing.
std::vector<std::filesystem::path> glob_folders(const std::filesystem::path& root, std::string_view pattern);

}  // namespace kestrova::tasks
