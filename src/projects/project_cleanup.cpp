#include "projects/project_cleanup.hpp"

#include <chrono>
#include <cstdlib>

#include "platform/find_program.hpp"
#include "platform/run_captured.hpp"

namespace kestrova::projects {

namespace {

constexpr std::size_t kGitOutputCap = 1024 * 1024;

Task<void> no_terminal(std::string) { co_return; }

Task<std::expected<void, std::string>> git_worktree_remove(std::string repo_dir, std::string worktree_path) {
    const char* path_env = std::getenv("PATH");
    auto git = platform::find_program("git", path_env != nullptr ? path_env : "");
    if (!git) co_return std::unexpected(std::string("git binary not found"));
    platform::ProcessSpec spec;
    spec.program = git->string();
    spec.args = {"worktree", "remove", "--force", "--", worktree_path};
    spec.cwd = repo_dir;
    spec.env_set = {
        {"LC_ALL", "C"}, {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_EDITOR", "true"}, {"GIT_MERGE_AUTOEDIT", "no"}};
    auto run = co_await platform::run_captured(std::move(spec), std::chrono::hours(24), kGitOutputCap);
    if (!run) co_return std::unexpected(run.error().message());
    if (!run->status.success()) {
        int code = run->status.code().value_or(-1);
        co_return std::unexpected("git command failed (exit " + std::to_string(code) + "): " + run->stderr_text);
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace

std::shared_ptr<const ProjectCleanup> make_project_cleanup() {
    return std::make_shared<const ProjectCleanup>(ProjectCleanup{no_terminal, git_worktree_remove});
}

}  // namespace kestrova::projects
