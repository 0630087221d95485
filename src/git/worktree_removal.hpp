#pragma once

#include <expected>
#include <filesystem>

#include "git/error.hpp"
#include "util/awaitable.hpp"

namespace kestrova::git::worktree {

// Removes a linked worktree, also when it has changes.
Task<std::expected<void, GitError>> remove_worktree(std::filesystem::path repo_dir,
                                                    std::filesystem::path worktree_path);

}  // namespace kestrova::git::worktree
