#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

// Applying one commit to the checked-out branch, and giving up a stopped one.
namespace kestrova::routes::git::branches {

Task<http::Response> cherry_pick(const GitContext& ctx, http::Request& req);
Task<http::Response> abort_cherry_pick(const GitContext& ctx, http::Request& req);

}  // namespace kestrova::routes::git::branches
