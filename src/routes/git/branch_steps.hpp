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

// Under the repository's write lock, aborts the cherry-pick, revert or rebase
// in progress: 200 {"ok":true} or the error.
Task<http::Response> abort_sequence(const GitContext& ctx, const http::Request& req, kestrova::git::Sequence sequence);

http::Response status_failure(const util::StatusError& error);

// 200 with the operation's result, or its error.
http::Response operation_answer(const kestrova::git::OperationOutcome& outcome);

// 200 {"success":true} or the error.
http::Response success_answer(const std::expected<void, util::StatusError>& result);

// 200 {"ok":true} or the error.
http::Response ok_or_failure(const std::expected<void, util::StatusError>& result);

}  // namespace kestrova::routes::git
