/*
 * Answers a request to merge a branch: the body is parsed first, then the repository is resolved,
 * and the first step that fails supplies the response.
 */
#include "routes/git/merge_routes.hpp"

#include "git/operations.hpp"
#include "http/json_body.hpp"
#include "routes/git/branch_steps.hpp"
#include "routes/git/requests.hpp"

namespace kestrova::routes::git::branches {

namespace kg = kestrova::git;

Task<http::Response> merge_branch(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<MergeBranchRequest>(req);
    if (!body) co_return std::move(body.error());
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    if (auto refused = refuse_option_like("branch", body->branch)) co_return std::move(*refused);
    // Filled by position, so the order has to follow the members of `MergeOptions`.
    kg::MergeOptions options{body->noFf.value_or(false), body->squash.value_or(false), body->ffOnly.value_or(false)};
    auto outcome = co_await kg::merge_branch(repo->dirs.repo, body->branch, options);
    co_return operation_answer(outcome);
}

}  // namespace kestrova::routes::git::branches
