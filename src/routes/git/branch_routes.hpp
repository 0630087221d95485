/*
 * Declares the request handlers for a repository's local and remote branches and its tags. Every
 * handler takes its context and request by reference and returns a Task yielding the finished
 * answer, so both arguments must outlive the awaited task.
 */
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

// Branches and tags: listing, delete, rename, upstream and remote branches.
namespace kestrova::routes::git::branches {

Task<http::Response> list_branches(const GitContext& ctx, http::Request& req);
Task<http::Response> list_tags(const GitContext& ctx, http::Request& req);
Task<http::Response> delete_branch(const GitContext& ctx, http::Request& req);
Task<http::Response> rename_branch(const GitContext& ctx, http::Request& req);
Task<http::Response> set_upstream(const GitContext& ctx, http::Request& req);
Task<http::Response> delete_remote_branch(const GitContext& ctx, http::Request& req);

}  // namespace kestrova::routes::git::branches
