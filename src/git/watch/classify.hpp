#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "git/watch/events.hpp"
#include "git/watch/submodules.hpp"

namespace kestrova::git_watcher {

// What a change of a file below a git directory asks to recompute; nothing for
// files whose changes show nowhere (objects, logs, the index of the repository).
// `rel` is '/'-separated and relative to the git directory.
std::optional<RefreshKind> classify_git_dir_path(std::string_view rel);

using RefreshRequests = std::map<RefreshTarget, RefreshKind>;

// Turns the changed paths of one batch into refresh requests: which target
// (the repository or a submodule) each path concerns and how much it asks
// for, one request per target at the largest kind.
class BatchClassifier {
public:
    // `git_dir` is the repository's git directory as resolved at start; it
    // lies outside the project in a linked worktree.
    BatchClassifier(std::filesystem::path project_path, std::filesystem::path git_dir, WatchedSubmodules submodules);

    RefreshRequests classify(const std::vector<std::filesystem::path>& paths) const;

private:
    // Nothing when the path is not the project's own ".git" folder's or the
    // classification ignores it.
    std::optional<std::pair<RefreshTarget, RefreshKind>> in_dot_git(const std::filesystem::path& path,
                                                                    std::string_view rel) const;
    std::optional<std::pair<RefreshTarget, RefreshKind>> in_modules(std::string_view module_rel) const;

    std::filesystem::path project_path_;
    std::filesystem::path git_dir_;
    std::filesystem::path canonical_dot_git_;
    WatchedSubmodules submodules_;
};

}  // namespace kestrova::git_watcher
