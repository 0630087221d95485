#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/worktrees/worktree_routes.hpp"

namespace kestrova::routes::worktrees {

// The worktree routes, after the project routes in the route table.
void add_worktree_routes(http::Router& router, std::shared_ptr<const WorktreeContext> ctx);

}  // namespace kestrova::routes::worktrees
