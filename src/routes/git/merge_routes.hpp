#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

// Merging a branch into the checked-out one.
namespace kestrova::routes::git::branches {

Task<http::Response> merge_branch(const GitContext& ctx, http::Request& req);

}  // namespace kestrova::routes::git::branches
