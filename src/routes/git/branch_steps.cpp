/*
 * Turns the results of git operations into HTTP answers for the routes that change a repository.
 * Each converter sends a failure through status_failure and differs from the others only in its
 * success body. abort_sequence joins the locking step to one of these converters.
 */
#include "routes/git/branch_steps.hpp"

#include "http/response.hpp"
#include "routes/git/answers.hpp"

namespace kestrova::routes::git {

// The locked repository stays in scope until the answer is built, so the abort runs inside the
// lock.
Task<http::Response> abort_sequence(const GitContext& ctx, const http::Request& req, kestrova::git::Sequence sequence) {
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    auto aborted = co_await kestrova::git::abort_operation(repo->dirs.repo, sequence);
    co_return ok_or_failure(aborted);
}

http::Response status_failure(const util::StatusError& error) { return http::error(error.status, error.message); }

http::Response operation_answer(const kestrova::git::OperationOutcome& outcome) {
    if (!outcome) return status_failure(outcome.error());
    return record_answer(200, *outcome);
}

http::Response success_answer(const std::expected<void, util::StatusError>& result) {
    if (!result) return status_failure(result.error());
    return http::success();
}

http::Response ok_or_failure(const std::expected<void, util::StatusError>& result) {
    if (!result) return status_failure(result.error());
    return http::ok();
}

}  // namespace kestrova::routes::git
