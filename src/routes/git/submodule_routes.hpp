#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

// The submodule operations named in a request body, and a submodule's pointer diff.
namespace kestrova::routes::git::submodules {

Task<http::Response> init(const GitContext& ctx, http::Request& req);
Task<http::Response> update(const GitContext& ctx, http::Request& req);
Task<http::Response> sync(const GitContext& ctx, http::Request& req);
Task<http::Response> deinit(const GitContext& ctx, http::Request& req);
Task<http::Response> submodule_diff(const GitContext& ctx, http::Request& req);

}  // namespace kestrova::routes::git::submodules
