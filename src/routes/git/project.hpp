#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "git/write_lock.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

// The first steps of every git route.
namespace kestrova::routes::git {

// The project's folder as the settings hold it (nothing on disk is looked
// at), or the answer 404 "Project not found".
Task<std::expected<std::string, http::Response>> project_dir(const GitContext& ctx, std::string id);

// The folder a git route works in: the project of the path's `id`, or the
// registered, initialized submodule the query's `submodule` names (400 with
// the reason when it does not). A repeated `submodule` key is refused.
Task<std::expected<std::filesystem::path, http::Response>> repo_dir(const GitContext& ctx, const http::Request& req);

// Waits for the repository's write lock; a route that changes the repository
// holds the guard until its answer is built. An empty guard means the request
// went away while waiting.
Task<kestrova::git::WriteLocks::Guard> acquire_write_lock(const GitContext& ctx, std::filesystem::path dir);

}  // namespace kestrova::routes::git
