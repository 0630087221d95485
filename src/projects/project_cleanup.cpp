#include "projects/project_cleanup.hpp"

#include "git/worktree_removal.hpp"

namespace kestrova::projects {

namespace {

Task<void> no_terminal(std::string) { co_return; }

Task<std::expected<void, std::string>> remove_worktree(std::string repo_dir, std::string worktree_path) {
    auto removed = co_await git::worktree::remove_worktree(std::move(repo_dir), std::move(worktree_path));
    if (!removed) co_return std::unexpected(removed.error().display());
    co_return std::expected<void, std::string>{};
}

}  // namespace

std::shared_ptr<const ProjectCleanup> make_project_cleanup() {
    return std::make_shared<const ProjectCleanup>(ProjectCleanup{no_terminal, remove_worktree});
}

}  // namespace kestrova::projects
