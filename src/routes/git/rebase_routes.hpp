#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

// Rebases: plain and interactive, the commits a todo list starts from, and
// continuing, skipping or aborting a stopped one.
namespace kestrova::routes::git::branches {

Task<http::Response> rebase(const GitContext& ctx, http::Request& req);
Task<http::Response> interactive_rebase(const GitContext& ctx, http::Request& req);
Task<http::Response> rebase_entries(const GitContext& ctx, http::Request& req);
Task<http::Response> continue_rebase(const GitContext& ctx, http::Request& req);
Task<http::Response> skip_rebase(const GitContext& ctx, http::Request& req);
Task<http::Response> abort_rebase(const GitContext& ctx, http::Request& req);

}  // namespace kestrova::routes::git::branches
