/*
 * Runs "git worktree remove" in the repository and passes on its error, dropping the output on
 * success.
 */
#include "git/worktree_removal.hpp"

#include "git/runner.hpp"

namespace kestrova::git::worktree {

Task<std::expected<void, GitError>> remove_worktree(std::filesystem::path repo_dir,
                                                    std::filesystem::path worktree_path) {
    // After "--" a path that begins with a dash is still taken as a path.
    Args args{"worktree", "remove", "--force", "--", worktree_path.string()};
    RunOptions options{.changes_repository = true};
    auto result = co_await run_git(std::move(repo_dir), std::move(args), std::move(options));
    if (!result) co_return std::unexpected(result.error());
    co_return std::expected<void, GitError>{};
}

}  // namespace kestrova::git::worktree
