#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/git/git_context.hpp"

namespace kestrova::routes::git {

// Every git route of a project's repository but the live watch and commit-message
// generation, in their order of the route table.
void add_git_routes(http::Router& router, std::shared_ptr<const GitContext> ctx);

// The watch stream of a project's repository.
void add_git_watch_routes(http::Router& router, std::shared_ptr<const GitContext> ctx);

}  // namespace kestrova::routes::git
