/*
 * Reverts a commit, gives up a stopped revert or resets the branch. Both revert and reset parse
 * the body first, so a malformed one is answered without waiting for the write lock; `repo` then
 * holds that lock until the coroutine ends, after git has finished.
 */
#include "routes/git/revert_routes.hpp"

#include "git/operations.hpp"
#include "http/json_body.hpp"
#include "routes/git/branch_steps.hpp"
#include "routes/git/requests.hpp"

namespace kestrova::routes::git::branches {

namespace kg = kestrova::git;

Task<http::Response> revert(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<RevertRequest>(req);
    if (!body) co_return std::move(body.error());
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    if (auto refused = refuse_option_like("hash", body->hash)) co_return std::move(*refused);
    auto outcome = co_await kg::revert(repo->dirs.repo, body->hash);
    co_return operation_answer(outcome);
}

Task<http::Response> abort_revert(const GitContext& ctx, http::Request& req) {
    // Not a coroutine itself: it hands on the task of abort_sequence, with the sequence to end.
    return abort_sequence(ctx, req, kg::Sequence::revert);
}

Task<http::Response> reset(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<ResetRequest>(req);
    if (!body) co_return std::move(body.error());
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    // A hash such as "--hard" would otherwise stand where git looks for options.
    if (auto refused = refuse_option_like("hash", body->hash)) co_return std::move(*refused);
    auto reset_done = co_await kg::reset(repo->dirs.repo, body->hash, body->mode);
    co_return success_answer(reset_done);
}

}  // namespace kestrova::routes::git::branches
