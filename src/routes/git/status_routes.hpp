#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

// The status of a repository and the routes that change its index and
// working tree path by path, or commit it.
namespace kestrova::routes::git::status {

Task<http::Response> get_status(const GitContext& ctx, http::Request& req);
Task<http::Response> list_submodules(const GitContext& ctx, http::Request& req);
Task<http::Response> stage(const GitContext& ctx, http::Request& req);
Task<http::Response> unstage(const GitContext& ctx, http::Request& req);
Task<http::Response> discard(const GitContext& ctx, http::Request& req);
Task<http::Response> commit(const GitContext& ctx, http::Request& req);

}  // namespace kestrova::routes::git::status
