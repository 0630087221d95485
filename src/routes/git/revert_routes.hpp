#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

// Undoing history: reverting one commit (and giving up a stopped revert), and
// resetting the branch to a commit.
namespace kestrova::routes::git::branches {

Task<http::Response> revert(const GitContext& ctx, http::Request& req);
Task<http::Response> abort_revert(const GitContext& ctx, http::Request& req);
Task<http::Response> reset(const GitContext& ctx, http::Request& req);

}  // namespace kestrova::routes::git::branches
