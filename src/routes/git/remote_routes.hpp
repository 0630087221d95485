/*
 * Declares the handlers that register.cpp binds to the fetch, pull, push and remotes paths; they
 * keep both arguments by reference, so these must outlive the returned task.
 */
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

// Fetch, pull and push, and the remotes of a repository.
namespace kestrova::routes::git::remote {

Task<http::Response> fetch(const GitContext& ctx, http::Request& req);
// The JSON body may be left out here, while `push` reads it as mandatory.
Task<http::Response> pull(const GitContext& ctx, http::Request& req);
Task<http::Response> push(const GitContext& ctx, http::Request& req);
Task<http::Response> list_remotes(const GitContext& ctx, http::Request& req);
Task<http::Response> add_remote(const GitContext& ctx, http::Request& req);
Task<http::Response> update_remote(const GitContext& ctx, http::Request& req);
Task<http::Response> delete_remote(const GitContext& ctx, http::Request& req);
Task<http::Response> validate_remote(const GitContext& ctx, http::Request& req);

}  // namespace kestrova::routes::git::remote
