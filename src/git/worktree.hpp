#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git/error.hpp"
#include "util/awaitable.hpp"

// Linked worktrees of a repository: adding one with its working files and
// submodules, checking that one still exists, pruning, and deleting the branch
// the server made for it.
namespace kestrova::git::worktree {

// The branch made for a worktree: "kestrova/" and the worktree's name.
std::string branch_name(std::string_view worktree_name);

struct CreateOutcome {
    std::string status;                // "ready" or "failed"
    std::optional<std::string> error;  // the failure, or a warning on a ready worktree
};

// Adds the worktree at `folder` on `existing_branch`, else on a new branch from
// `start_point` (HEAD when absent), fills it and initialises its submodules.
// A failed step undoes what this call made on disk.
Task<CreateOutcome> create_worktree(std::filesystem::path folder, std::filesystem::path repo, std::string name,
                                    std::optional<std::string> existing_branch, std::optional<std::string> start_point);

// "branch -d" (or "-D" when forced) of `branch` in `repo`.
Task<std::expected<void, GitError>> delete_branch(std::filesystem::path repo, std::string branch, bool force);

// Whether git still knows the worktree `name` of `repo` and its folders exist;
// "not a git repository" when there is no repository at `repo`, another error
// when it exists but cannot be read.
Task<std::expected<bool, GitError>> is_worktree_valid(std::filesystem::path repo, std::string name);

// "worktree prune" in `repo`.
Task<std::expected<std::string, GitError>> prune_worktrees(std::filesystem::path repo);

}  // namespace kestrova::git::worktree
