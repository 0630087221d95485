#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/git/git_context.hpp"

namespace kestrova::routes::git {

// The git routes of status, staging, commits, diffs, comparisons, conflicts,
// submodules, `.gitignore` and blame, in their order of the route table.
void add_git_routes(http::Router& router, std::shared_ptr<const GitContext> ctx);

// The watch stream of a project's repository.
void add_git_watch_routes(http::Router& router, std::shared_ptr<const GitContext> ctx);

}  // namespace kestrova::routes::git
