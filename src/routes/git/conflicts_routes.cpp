/*
 * Shows one conflicted file, settles it with a chosen strategy, or aborts the whole merge. The two
 * handlers that take a path pass it through refuse_path before touching the file, and file access
 * runs on the blocking pool so that the coroutine's thread is not held up by the disk. The
 * handlers that change the repository lock it first, and resolving always ends by staging the
 * file.
 */
#include "routes/git/conflicts_routes.hpp"

#include "git/conflicts_view.hpp"
#include "git/diff_working_file.hpp"
#include "git/paths.hpp"
#include "http/json_body.hpp"
#include "http/response.hpp"
#include "routes/git/answers.hpp"
#include "routes/git/requests.hpp"
#include "routes/git/route_steps.hpp"
#include "routes/query_params.hpp"
#include "util/blocking_pool.hpp"
#include "util/os_error.hpp"

namespace kestrova::routes::git::diff {

namespace fs = std::filesystem;
namespace kg = kestrova::git;

namespace {

// The path check of the conflict routes: any refusal is a 400.
Task<std::optional<http::Response>> refuse_path(const fs::path& repo, const std::string& path) {
    // Capturing by reference works because this coroutine, which keeps the references, stays
    // suspended until the pool has finished the check.
    auto check = [&]() noexcept { return kg::resolve_path_in_project(repo, path); };
    auto refusal = co_await util::run_blocking(check);
    if (refusal) co_return http::error(400, refusal->message);
    co_return std::nullopt;
}

}  // namespace

Task<http::Response> get_conflict(const GitContext& ctx, http::Request& req) {
    auto q = QueryRecord::read(req.query, {"path", "submodule"});
    if (!q) co_return std::move(q.error());
    auto path = q->required_text("path");
    if (!path) co_return std::move(path.error());
    auto submodule = q->text("submodule");
    auto dirs = co_await repo_dirs(ctx, req, std::move(submodule));
    if (!dirs) co_return std::move(dirs.error());
    auto refused = co_await refuse_path(dirs->repo, *path);
    if (refused) co_return std::move(*refused);

    const fs::path file = dirs->repo / *path;
    auto read = [&]() noexcept { return kg::read_working_file(file); };
    auto working = co_await util::run_blocking(read);
    if (!working) co_return http::error(400, working.error().display());
    kg::ConflictContent content{*path, working->binary, {}, {}, {}, {}};
    // A binary file is answered with its path and flag alone; its text and the conflict stages
    // stay empty.
    if (!content.binary) {
        content.merged = std::move(working->text);
        co_await kg::read_conflict_stages(dirs->repo, content);
    }
    co_return record_answer(200, content);
}

Task<http::Response> resolve_conflict(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<ResolveRequest>(req);
    if (!body) co_return std::move(body.error());
    // The lock is taken before the path check and kept through staging, so another route using the
    // same lock cannot come between the write and the stage.
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    auto refused = co_await refuse_path(repo->dirs.repo, body->path);
    if (refused) co_return std::move(*refused);

    const std::string& strategy = body->strategy;
    if (strategy == "ours" || strategy == "theirs") {
        // The strategy doubles as git's option name: "ours" becomes "--ours". Only the two
        // compared words can reach this line.
        std::string side = "--" + strategy;
        auto checked_out = co_await kg::checkout_side(repo->dirs.repo, std::move(side), body->path);
        if (!checked_out) co_return git_failure(400, checked_out.error());
    } else if (strategy == "manual") {
        // Only absent content is refused. An empty string is present, so it passes and settles the
        // file as empty.
        if (!body->content) co_return http::error(400, "Content is required for manual resolution");
        const fs::path file = repo->dirs.repo / body->path;
        auto write = [&]() noexcept { return kg::write_working_file(file, *body->content); };
        auto written = co_await util::run_blocking(write);
        if (!written)
            co_return http::error(400, "Failed to write file: " + util::os_error_text(written.error().value()));
    } else {
        // Returning here keeps an unrecognised strategy from reaching the staging step with the
        // conflicted file unchanged.
        co_return http::error(400, "Unknown strategy: " + strategy);
    }
    // Staging is what marks the path as resolved in git's index, so it must follow the checkout or
    // write that puts the final content in place.
    auto staged = co_await kg::stage_resolved(repo->dirs.repo, body->path);
    if (!staged) co_return git_failure(400, staged.error());
    co_return http::ok();
}

Task<http::Response> abort_merge(const GitContext& ctx, http::Request& req) {
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    auto aborted = co_await kg::abort_merge(repo->dirs.repo);
    if (!aborted) co_return git_failure(400, aborted.error());
    co_return http::ok();
}

}  // namespace kestrova::routes::git::diff
