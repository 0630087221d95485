#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git/error.hpp"
#include "git/write_lock.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

// The steps every git route shares: from the path's `id` and the optional
// `submodule` to the folder git runs in, the write lock, and the answers.
namespace kestrova::routes::git {

struct RepoDirs {
    std::filesystem::path project;  // the project's own folder
    std::filesystem::path repo;     // the project folder, or the submodule's
};

// The project of the path's `id` (its 404 answer unchanged), then the
// registered, initialised submodule `submodule` names (400 with the
// resolver's text).
Task<std::expected<RepoDirs, http::Response>> repo_dirs(const GitContext& ctx, const http::Request& req,
                                                        std::optional<std::string> submodule);

// repo_dirs of the query's `submodule` (a repeated key is refused).
Task<std::expected<RepoDirs, http::Response>> submodule_dirs(const GitContext& ctx, const http::Request& req);

// The project folder of the path's `id`, or its 404 answer.
Task<std::expected<std::filesystem::path, http::Response>> project_folder(const GitContext& ctx,
                                                                          const http::Request& req);

// The project folder, or the registered, initialised submodule inside it (400
// with the resolver's text when it is not).
Task<std::expected<std::filesystem::path, http::Response>> submodule_folder(std::filesystem::path project,
                                                                            std::optional<std::string> submodule);

// An empty guard means the request went away while waiting.
Task<kestrova::git::WriteLocks::Guard> write_lock(const GitContext& ctx, std::filesystem::path dir);

struct LockedRepo {
    RepoDirs dirs;
    kestrova::git::WriteLocks::Guard guard;
};

// submodule_dirs, then the repository's write lock (500 "Internal error" when the
// request went away while waiting).
Task<std::expected<LockedRepo, http::Response>> locked_repo(const GitContext& ctx, const http::Request& req);

// A ref, branch or commit from a request that git could read as an option:
// 400 naming the parameter.
std::optional<http::Response> refuse_option_like(std::string_view name, std::string_view value);
// The same check where the answer names the value too (history and remote routes).
std::optional<http::Response> refuse_leading_dash(std::string_view what, const std::optional<std::string>& value);

// The status and {"error": display text}.
http::Response git_failure(unsigned status, const kestrova::git::GitError& error);

// 500 "Internal error": a blocking step ended abnormally.
http::Response internal_error();

}  // namespace kestrova::routes::git
