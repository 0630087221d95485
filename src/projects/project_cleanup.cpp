/*
 * Binds the two operations that deleting a project needs to the terminal manager and the git
 * worktree code, so that the deletion itself depends on neither.
 */
#include "projects/project_cleanup.hpp"

#include "git/worktree_removal.hpp"
#include "terminal/terminal_manager.hpp"

namespace kestrova::projects {

namespace {

Task<std::expected<void, std::string>> remove_worktree(std::string repo_dir, std::string worktree_path) {
    auto removed = co_await git::worktree::remove_worktree(std::move(repo_dir), std::move(worktree_path));
    if (!removed) co_return std::unexpected(removed.error().display());
    co_return std::expected<void, std::string>{};
}

}  // namespace

// The lambda takes over the shared pointer, so the terminal manager lives at least as long as the
// returned cleanup or a copy of its function.
std::shared_ptr<const ProjectCleanup> make_project_cleanup(std::shared_ptr<terminal::TerminalManager> terminals) {
    // A terminal that is already gone is no failure here.
    auto kill_terminal = [terminals = std::move(terminals)](std::string id) -> Task<void> {
        auto ended = co_await terminals->kill_terminal(std::move(id));
        (void)ended;
    };
    return std::make_shared<const ProjectCleanup>(ProjectCleanup{std::move(kill_terminal), remove_worktree});
}

}  // namespace kestrova::projects
