/*
 * Switches the checked-out branch in three ways, each a handler with the same sequence. The JSON
 * body is parsed first, then the repository is locked, then the git operation runs and its result
 * becomes the answer. A malformed body is therefore answered without waiting for the lock, and the
 * lock is not held while the body is still being read.
 */
#include "routes/git/checkout_routes.hpp"

#include "git/checkout_ops.hpp"
#include "http/json_body.hpp"
#include "routes/git/answers.hpp"
#include "routes/git/branch_steps.hpp"
#include "routes/git/requests.hpp"

namespace kestrova::routes::git::branches {

namespace kg = kestrova::git;

Task<http::Response> checkout(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<CheckoutRequest>(req);
    if (!body) co_return std::move(body.error());
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    // An absent create flag counts as false, so a body naming just a branch asks for a plain
    // switch.
    const bool create = body->create.value_or(false);
    auto switched = co_await kg::checkout(repo->dirs.repo, body->branch, create, body->startPoint);
    co_return ok_or_failure(switched);
}

Task<http::Response> force_checkout(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<ForceCheckoutRequest>(req);
    if (!body) co_return std::move(body.error());
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    if (auto refused = refuse_option_like("branch", body->branch)) co_return std::move(*refused);
    auto switched = co_await kg::force_checkout(repo->dirs.repo, body->branch);
    co_return ok_or_failure(switched);
}

Task<http::Response> stash_checkout(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<StashCheckoutRequest>(req);
    if (!body) co_return std::move(body.error());
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    if (auto refused = refuse_option_like("branch", body->branch)) co_return std::move(*refused);
    // The success value is itself a flag: a stash conflict is reported inside a 200 answer, and
    // only a failed operation goes through status_failure.
    auto stash_conflict = co_await kg::stash_checkout(repo->dirs.repo, body->branch);
    if (!stash_conflict) co_return status_failure(stash_conflict.error());
    co_return record_answer(200, StashCheckout{true, *stash_conflict});
}

}  // namespace kestrova::routes::git::branches
