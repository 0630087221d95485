#pragma once

#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"
#include "worktrees/worktree_projects.hpp"

// The worktree routes of a project: list, create, suggest a name, remove.
namespace kestrova::routes::worktrees {

using WorktreeContext = kestrova::worktrees::WorktreeServices;

Task<http::Response> list_worktrees(std::shared_ptr<const WorktreeContext> ctx, http::Request& req);
Task<http::Response> create_worktree(std::shared_ptr<const WorktreeContext> ctx, http::Request& req);
Task<http::Response> suggest_name(std::shared_ptr<const WorktreeContext> ctx, http::Request& req);
Task<http::Response> delete_worktree(std::shared_ptr<const WorktreeContext> ctx, http::Request& req);

}  // namespace kestrova::routes::worktrees
