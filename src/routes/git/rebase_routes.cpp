/*
 * Handles starting, continuing, skipping and aborting a rebase, and listing the commits that an
 * interactive one would replay. The handlers that start one parse the JSON body before they ask
 * for the repository, so a malformed body never waits for the lock. They then build a
 * `RebasePlan`, run it within the context's time limit and turn the outcome into a response.
 */
#include "routes/git/rebase_routes.hpp"

#include <chrono>

#include "git/rebase.hpp"
#include "http/json_body.hpp"
#include "record/schema.hpp"
#include "routes/git/answers.hpp"
#include "routes/git/branch_steps.hpp"
#include "routes/git/requests.hpp"
#include "routes/query_params.hpp"

namespace kestrova::routes::git::branches {

namespace kg = kestrova::git;

namespace {

std::vector<kg::TodoEntry> todo_entries(const std::vector<InteractiveRebaseEntry>& entries) {
    std::vector<kg::TodoEntry> todo;
    todo.reserve(entries.size());
    // The enumerator's value is the index: `RebaseAction::squash` is 3 and `names[3]` is "squash".
    // Reordering one list without the other would send git the wrong command.
    const auto& words = record::EnumSchema<RebaseAction>::names;
    for (const auto& entry : entries)
        todo.push_back({std::string(words[static_cast<std::size_t>(entry.action)]), entry.hash});
    return todo;
}

// Shared by the two routes below, which differ only in `skip`; no JSON body is read.
Task<http::Response> continue_or_skip(const GitContext& ctx, http::Request& req, bool skip) {
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    auto outcome = co_await kg::continue_rebase(repo->dirs.repo, skip);
    co_return operation_answer(outcome);
}

}  // namespace

Task<http::Response> rebase(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<RebaseRequest>(req);
    if (!body) co_return std::move(body.error());
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    kg::RebasePlan plan{body->branch, body->onto, body->autosquash.value_or(false)};
    auto outcome = co_await kg::rebase(repo->dirs.repo, std::move(plan), ctx.rebase_time_limit);
    co_return operation_answer(outcome);
}

Task<http::Response> interactive_rebase(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<InteractiveRebaseRequest>(req);
    if (!body) co_return std::move(body.error());
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    // The first slot takes `upstream` here, where the plain rebase passes `branch`.
    kg::RebasePlan plan{body->upstream, body->onto, body->autosquash.value_or(false)};
    auto entries = todo_entries(body->entries);
    auto outcome = co_await kg::interactive_rebase(repo->dirs.repo, std::move(plan), std::move(entries),
                                                   ctx.rebase_time_limit);
    co_return operation_answer(outcome);
}

Task<http::Response> rebase_entries(const GitContext& ctx, http::Request& req) {
    // Names the query keys this route reads; the submodule comes from this record and is passed on
    // to `repo_dirs`.
    auto q = QueryRecord::read(req.query, {"upstream", "submodule"});
    if (!q) co_return std::move(q.error());
    auto upstream = q->required_text("upstream");
    if (!upstream) co_return std::move(upstream.error());
    auto dirs = co_await repo_dirs(ctx, req, q->text("submodule"));
    if (!dirs) co_return std::move(dirs.error());
    // Read under the lock so that the list never shows a rebase half done.
    auto guard = co_await write_lock(ctx, dirs->repo);
    if (!guard) co_return internal_error();
    auto entries = co_await kg::rebase_entries(dirs->repo, *upstream);
    if (!entries) co_return status_failure(entries.error());
    co_return record_answer(200, *entries);
}

// Not a coroutine itself: it hands back the inner task, so `ctx` and `req` must outlive that task,
// not just this call.
Task<http::Response> continue_rebase(const GitContext& ctx, http::Request& req) {
    return continue_or_skip(ctx, req, false);
}

Task<http::Response> skip_rebase(const GitContext& ctx, http::Request& req) { return continue_or_skip(ctx, req, true); }

Task<http::Response> abort_rebase(const GitContext& ctx, http::Request& req) {
    return abort_sequence(ctx, req, kg::Sequence::rebase);
}

}  // namespace kestrova::routes::git::branches
