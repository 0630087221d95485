#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

// Additions to the project's `.gitignore` and the tracked-file test; both act
// on the project folder itself, never a submodule.
namespace kestrova::routes::git::gitignore {

Task<http::Response> add_pattern(const GitContext& ctx, http::Request& req);
Task<http::Response> is_tracked(const GitContext& ctx, http::Request& req);

}  // namespace kestrova::routes::git::gitignore
