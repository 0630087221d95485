/*
 * Serves the listing of branches and tags and the changes to branches and their upstreams. The
 * listings resolve the folders with submodule_dirs and only read. The changing handlers share one
 * order: parse the body, get the repository through locked_repo, run refuse_option_like on names,
 * then call the git operation. Each step answers its own failure, so git runs only after the
 * checks before it have passed.
 */
#include "routes/git/branch_routes.hpp"

#include <chrono>

#include "git/branch_list.hpp"
#include "git/branch_ops.hpp"
#include "http/json_body.hpp"
#include "routes/git/answers.hpp"
#include "routes/git/branch_steps.hpp"
#include "routes/git/requests.hpp"

namespace kestrova::routes::git::branches {

namespace kg = kestrova::git;

namespace {

// Thirty seconds, held as 30000 ms, handed to the two operations here that take a time limit:
// set_upstream and delete_remote_branch.
constexpr std::chrono::milliseconds push_limit = std::chrono::seconds(30);

}  // namespace

Task<http::Response> list_branches(const GitContext& ctx, http::Request& req) {
    auto dirs = co_await submodule_dirs(ctx, req);
    if (!dirs) co_return std::move(dirs.error());
    auto entries = co_await kg::list_branches(dirs->repo);
    if (!entries) co_return git_failure(500, entries.error());
    co_return record_answer(200, *entries);
}

Task<http::Response> list_tags(const GitContext& ctx, http::Request& req) {
    auto dirs = co_await submodule_dirs(ctx, req);
    if (!dirs) co_return std::move(dirs.error());
    auto tags = co_await kg::list_tags(dirs->repo);
    if (!tags) co_return git_failure(500, tags.error());
    co_return record_answer(200, *tags);
}

Task<http::Response> delete_branch(const GitContext& ctx, http::Request& req) {
    // The body comes before locked_repo, so a malformed one is answered without involving the
    // repository.
    auto body = co_await http::json_body<DeleteBranchRequest>(req);
    if (!body) co_return std::move(body.error());
    // The result stays a local until the handler ends, and so spans the whole git operation; keep
    // it that way when moving code.
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    if (auto refused = refuse_option_like("branch", body->branch)) co_return std::move(*refused);
    // A body without force counts as false. On success the result holds the text that goes out as
    // lastCommitHash.
    auto deleted = co_await kg::delete_branch(repo->dirs.repo, body->branch, body->force.value_or(false));
    if (!deleted) co_return status_failure(deleted.error());
    co_return record_answer(200, BranchDeleted{true, std::move(*deleted)});
}

Task<http::Response> rename_branch(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<RenameBranchRequest>(req);
    if (!body) co_return std::move(body.error());
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    if (auto refused = refuse_option_like("oldName", body->oldName)) co_return std::move(*refused);
    // Leaving out unsetUpstream means false; both names are passed on as they came in the body.
    auto renamed = co_await kg::rename_branch(repo->dirs.repo, body->oldName, body->newName,
                                              body->unsetUpstream.value_or(false));
    co_return ok_or_failure(renamed);
}

Task<http::Response> set_upstream(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<SetUpstreamRequest>(req);
    if (!body) co_return std::move(body.error());
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    if (auto refused = refuse_option_like("branch", body->branch)) co_return std::move(*refused);
    if (auto refused = refuse_option_like("upstream", body->upstream)) co_return std::move(*refused);
    // The remote is optional: it is checked only when given, and otherwise passed on as an empty
    // optional for the operation to deal with.
    if (body->remote)
        if (auto refused = refuse_option_like("remote", *body->remote)) co_return std::move(*refused);
    auto set = co_await kg::set_upstream(repo->dirs.repo, body->branch, body->upstream, body->remote, push_limit);
    co_return ok_or_failure(set);
}

Task<http::Response> delete_remote_branch(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<DeleteRemoteBranchRequest>(req);
    if (!body) co_return std::move(body.error());
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    // Remote and branch are checked one after the other, so when both are refused the answer
    // speaks of the remote.
    if (auto refused = refuse_option_like("remote", body->remote)) co_return std::move(*refused);
    if (auto refused = refuse_option_like("branch", body->branch)) co_return std::move(*refused);
    auto deleted = co_await kg::delete_remote_branch(repo->dirs.repo, body->remote, body->branch, push_limit);
    co_return ok_or_failure(deleted);
}

}  // namespace kestrova::routes::git::branches
