#pragma once

#include <expected>

#include "git/operations.hpp"
#include "git/write_lock.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/route_steps.hpp"
#include "util/awaitable.hpp"
#include "util/status_error.hpp"

// The steps the branch, checkout, merge and rebase routes share.
namespace kestrova::routes::git {

// The folders of the query's `submodule` (see repo_dirs).
Task<std::expected<RepoDirs, http::Response>> submodule_dirs(const GitContext& ctx, const http::Request& req);

struct LockedRepo {
    RepoDirs dirs;
    kestrova::git::WriteLocks::Guard guard;
};

// submodule_dirs, then the repository's write lock.
Task<std::expected<LockedRepo, http::Response>> locked_repo(const GitContext& ctx, const http::Request& req);

http::Response status_failure(const util::StatusError& error);

// 200 with the operation's result, or its error.
http::Response operation_answer(const kestrova::git::OperationOutcome& outcome);

// 200 {"success":true} or the error.
http::Response success_answer(const std::expected<void, util::StatusError>& result);

// 200 {"ok":true} or the error.
http::Response ok_or_failure(const std::expected<void, util::StatusError>& result);

}  // namespace kestrova::routes::git
