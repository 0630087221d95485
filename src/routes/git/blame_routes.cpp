/*
 * Answers a blame request by running git on one file and parsing its output into entries. The
 * query is read and the path checked before the repository is looked up, so a bad path never
 * reaches git.
 */
#include "routes/git/blame_routes.hpp"

#include "git/blame.hpp"
#include "git/paths.hpp"
#include "git/runner.hpp"
#include "http/response.hpp"
#include "routes/git/answers.hpp"
#include "routes/git/route_steps.hpp"
#include "routes/query_params.hpp"

namespace kestrova::routes::git::blame {

namespace kg = kestrova::git;

Task<http::Response> get_blame(const GitContext& ctx, http::Request& req) {
    auto q = QueryRecord::read(req.query, {"path", "submodule"});
    if (!q) co_return std::move(q.error());
    auto path = q->required_text("path");
    if (!path) co_return std::move(path.error());
    if (auto refused = kg::validate_relative_path(*path)) co_return http::error(400, *refused);
    auto submodule = q->text("submodule");
    auto dirs = co_await repo_dirs(ctx, req, std::move(submodule));
    if (!dirs) co_return std::move(dirs.error());
    // The "--" ends git's options, so a file name beginning with a dash is still taken as a path;
    // --porcelain selects the output form that parse_blame_porcelain reads.
    const kg::Args args{"blame", "--porcelain", "--", *path};
    auto out = co_await kg::run_git(dirs->repo, args);
    if (!out) {
        const std::string text = out.error().display();
        // An untracked file is told apart by git's error text and becomes a 404; other git
        // failures are a 500 with that text.
        if (kg::is_untracked_blame_error(text)) co_return http::error(404, "File not tracked by git");
        co_return http::error(500, text);
    }
    auto entries = kg::parse_blame_porcelain(*out);
    if (!entries) co_return http::error(500, entries.error().display());
    co_return record_answer(200, *entries);
}

}  // namespace kestrova::routes::git::blame
