/*
 * Serves the routes that talk to a remote or edit the list of remotes. A handler settles the
 * submodule, the JSON body if it takes one, and the folder, in that order, and returns the first
 * error it meets. Fetch, pull, push and URL validation are handed to the git layer together with
 * the context's `remote_limit`. Adding, changing and deleting a remote instead become lists of git
 * arguments that `edit_remotes` runs under the write lock.
 */
#include "routes/git/remote_routes.hpp"
#include "git/error.hpp"
#include "git/remote_errors.hpp"
#include "git/remote_ops.hpp"
#include "git/runner.hpp"
#include "http/json_body.hpp"
#include "http/response.hpp"
#include "routes/git/history_answers.hpp"
#include "routes/git/history_query.hpp"
#include "routes/git/requests.hpp"
#include "routes/git/route_steps.hpp"

namespace kestrova::routes::git::remote {

namespace fs = std::filesystem;
using kestrova::git::Args;

namespace {

// Wraps taking the write lock in a callable, so that `pull` and `push` of the git layer decide
// when to acquire it. The folder is copied into the closure, but `ctx` is held by reference and
// has to outlive it.
kestrova::git::AcquireLock lock_of(const GitContext& ctx, const fs::path& dir) {
    return [&ctx, dir] { return write_lock(ctx, dir); };
}

// Runs the git commands of a remote edit one after another under the
// repository's write lock; the first failure is answered 400.
Task<http::Response> edit_remotes(const GitContext& ctx, fs::path dir, std::vector<Args> runs) {
    // Held until the coroutine ends, so no other holder of this lock can come between two commands
    // of the same edit.
    auto guard = co_await write_lock(ctx, dir);
    // An empty guard means that the request went away while waiting; no command has run by then.
    if (!guard) co_return http::error(503, "Request abandoned");
    // Stops at the first failure; commands that already ran keep their effect.
    for (auto& args : runs) {
        auto result = co_await kestrova::git::run_git(dir, std::move(args));
        if (!result) co_return http::error(400, result.error().display());
    }
    co_return http::success();
}

}  // namespace

Task<http::Response> fetch(const GitContext& ctx, http::Request& req) {
    auto dir = co_await submodule_dirs(ctx, req);
    if (!dir) co_return std::move(dir.error());
    auto answer = co_await kestrova::git::fetch_all(dir->repo, ctx.remote_limit);
    co_return history_answer(answer);
}

// The query is read before the body, so an unusable `submodule` is reported even if the body is
// malformed too.
Task<http::Response> pull(const GitContext& ctx, http::Request& req) {
    auto submodule = query_text(req.query, "submodule");
    if (!submodule) co_return std::move(submodule.error());
    auto body = co_await http::optional_json_body<GitPullRequest>(req);
    if (!body) co_return std::move(body.error());
    auto dir = co_await repo_dirs(ctx, req, std::move(*submodule));
    if (!dir) co_return std::move(dir.error());
    kestrova::git::PullOptions options;
    // `body` is an optional inside an expected: the check above covers a parse error, this one a
    // body that was not sent, which leaves the defaults of `PullOptions`. A body of {"rebase":
    // true} gives rebase true and auto_stash false.
    if (*body) options = {(*body)->rebase.value_or(false), (*body)->auto_stash.value_or(false)};
    auto lock = lock_of(ctx, dir->repo);
    auto answer = co_await kestrova::git::pull(dir->repo, options, std::move(lock), ctx.remote_limit);
    co_return history_answer(answer);
}

Task<http::Response> push(const GitContext& ctx, http::Request& req) {
    auto submodule = query_text(req.query, "submodule");
    if (!submodule) co_return std::move(submodule.error());
    auto body = co_await http::json_body<PushRequest>(req);
    if (!body) co_return std::move(body.error());
    auto dir = co_await repo_dirs(ctx, req, std::move(*submodule));
    if (!dir) co_return std::move(dir.error());
    kestrova::git::PushOptions options;
    // Remote and branch stay optional, so an absent one reaches the git layer as absent and not as
    // an empty name.
    options.remote = body->remote;
    options.branch = body->branch;
    options.set_upstream = body->set_upstream.value_or(false);
    options.force = body->force.value_or(false);
    auto lock = lock_of(ctx, dir->repo);
    auto answer = co_await kestrova::git::push(dir->repo, std::move(options), std::move(lock), ctx.remote_limit);
    co_return history_answer(answer);
}

Task<http::Response> list_remotes(const GitContext& ctx, http::Request& req) {
    auto dir = co_await submodule_dirs(ctx, req);
    if (!dir) co_return std::move(dir.error());
    // With `-v` git prints the URLs beside the names, one line for fetching and one for pushing.
    Args args{"remote", "-v"};
    auto output = co_await kestrova::git::run_git(dir->repo, std::move(args));
    if (!output) co_return http::error(400, output.error().display());
    co_return history_answer(RemotesAnswer{kestrova::git::parse_remote_lines(*output)});
}

Task<http::Response> add_remote(const GitContext& ctx, http::Request& req) {
    auto submodule = query_text(req.query, "submodule");
    if (!submodule) co_return std::move(submodule.error());
    auto body = co_await http::json_body<CreateGitRemoteRequest>(req);
    if (!body) co_return std::move(body.error());
    auto dir = co_await repo_dirs(ctx, req, std::move(*submodule));
    if (!dir) co_return std::move(dir.error());
    // Git reads an argument with a leading dash as an option: a remote named "-f" would turn into
    // the fetch flag of `git remote add`.
    if (auto refused = refuse_leading_dash("remote name", body->name)) co_return std::move(*refused);
    if (auto refused = refuse_leading_dash("remote URL", body->url)) co_return std::move(*refused);
    std::vector<Args> runs{{"remote", "add", body->name, body->url}};
    co_return co_await edit_remotes(ctx, std::move(dir->repo), std::move(runs));
}

Task<http::Response> update_remote(const GitContext& ctx, http::Request& req) {
    auto submodule = query_text(req.query, "submodule");
    if (!submodule) co_return std::move(submodule.error());
    auto body = co_await http::json_body<UpdateGitRemoteRequest>(req);
    if (!body) co_return std::move(body.error());
    auto dir = co_await repo_dirs(ctx, req, std::move(*submodule));
    if (!dir) co_return std::move(dir.error());
    // Both names and the URL end up as git arguments, so all three are checked before any command
    // is built.
    if (auto refused = refuse_leading_dash("remote name", body->oldName)) co_return std::move(*refused);
    if (auto refused = refuse_leading_dash("remote name", body->newName)) co_return std::move(*refused);
    if (auto refused = refuse_leading_dash("remote URL", body->url)) co_return std::move(*refused);
    std::vector<Args> runs;
    // The rename has to come first because `set-url` addresses the remote by its new name. Going
    // from "origin" to "upstream" runs `remote rename origin upstream` and then `remote set-url
    // upstream` with the URL; with equal names only the second command runs.
    if (body->oldName != body->newName) runs.push_back({"remote", "rename", body->oldName, body->newName});
    runs.push_back({"remote", "set-url", body->newName, body->url});
    co_return co_await edit_remotes(ctx, std::move(dir->repo), std::move(runs));
}

Task<http::Response> delete_remote(const GitContext& ctx, http::Request& req) {
    auto submodule = query_text(req.query, "submodule");
    if (!submodule) co_return std::move(submodule.error());
    auto body = co_await http::json_body<DeleteGitRemoteRequest>(req);
    if (!body) co_return std::move(body.error());
    auto dir = co_await repo_dirs(ctx, req, std::move(*submodule));
    if (!dir) co_return std::move(dir.error());
    if (auto refused = refuse_leading_dash("remote name", body->name)) co_return std::move(*refused);
    // A single command, yet it goes through the same helper to get the lock and the 400 answer.
    std::vector<Args> runs{{"remote", "remove", body->name}};
    co_return co_await edit_remotes(ctx, std::move(dir->repo), std::move(runs));
}

Task<http::Response> validate_remote(const GitContext& ctx, http::Request& req) {
    auto submodule = query_text(req.query, "submodule");
    if (!submodule) co_return std::move(submodule.error());
    auto body = co_await http::json_body<ValidateGitRemoteRequest>(req);
    if (!body) co_return std::move(body.error());
    auto dir = co_await repo_dirs(ctx, req, std::move(*submodule));
    if (!dir) co_return std::move(dir.error());
    auto answer = co_await kestrova::git::validate_remote_url(dir->repo, std::move(body->url), ctx.remote_limit);
    co_return history_answer(answer);
}

}  // namespace kestrova::routes::git::remote
