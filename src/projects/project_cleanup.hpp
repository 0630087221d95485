#pragma once

#include <expected>
#include <functional>
#include <string>

#include "git/error.hpp"
#include "util/awaitable.hpp"

namespace kestrova::projects {

// What deleting a project asks of the terminal and git layers. The fields are
// fixed at start-up; each layer puts its own operation in when it is wired.
struct ProjectCleanup {
    // Ends the terminal with this id; nothing happens when there is none.
    std::function<Task<void>(std::string terminal_id)> kill_terminal;
    // Removes a linked worktree of the repository at `repo_dir`, also when it
    // has changes.
    std::function<Task<std::expected<void, git::GitError>>(std::string repo_dir, std::string worktree_path)>
        remove_worktree;
};

}  // namespace kestrova::projects
