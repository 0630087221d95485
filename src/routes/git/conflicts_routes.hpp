#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

// The conflicts of a stopped merge: view one file, settle it, abort the merge.
namespace kestrova::routes::git::diff {

Task<http::Response> get_conflict(const GitContext& ctx, http::Request& req);
Task<http::Response> resolve_conflict(const GitContext& ctx, http::Request& req);
Task<http::Response> abort_merge(const GitContext& ctx, http::Request& req);

}  // namespace kestrova::routes::git::diff
