#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

// Switching branches: plain or creating, forced, and carrying changes along.
namespace kestrova::routes::git::branches {

Task<http::Response> checkout(const GitContext& ctx, http::Request& req);
Task<http::Response> force_checkout(const GitContext& ctx, http::Request& req);
Task<http::Response> stash_checkout(const GitContext& ctx, http::Request& req);

}  // namespace kestrova::routes::git::branches
