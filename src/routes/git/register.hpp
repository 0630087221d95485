#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/git/context.hpp"

namespace kestrova::routes::git {

// The git routes: the watch stream of a project's repository.
void add_git_routes(http::Router& router, std::shared_ptr<const GitContext> ctx);

}  // namespace kestrova::routes::git
