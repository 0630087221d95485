/*
 * Adds a pattern to a project's ignore rules and tells whether a path is tracked by git. Both
 * handlers trim and validate their text before looking up the project, so bad input gets a 400
 * whether or not the project exists. The git and file work then runs on the blocking pool.
 */
#include "routes/git/gitignore_routes.hpp"

#include "git/gitignore_add.hpp"
#include "git/paths.hpp"
#include "git/text.hpp"
#include "http/json_body.hpp"
#include "http/response.hpp"
#include "routes/git/answers.hpp"
#include "routes/git/requests.hpp"
#include "routes/git/route_steps.hpp"
#include "routes/query_params.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::git::gitignore {

namespace kg = kestrova::git;

Task<http::Response> add_pattern(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<GitignoreAddRequest>(req);
    if (!body) co_return std::move(body.error());
    const std::string pattern(kg::trim(body->pattern));
    if (pattern.empty()) co_return http::error(400, "pattern is required");
    // An ignore file holds one pattern per line, so a line break inside the text would turn one
    // request into several rules.
    if (pattern.find_first_of("\r\n") != std::string::npos) {
        co_return http::error(400, "pattern must not contain newline characters");
    }
    if (auto refused = kg::validate_relative_path(pattern)) co_return http::error(400, *refused);
    auto project = co_await project_folder(ctx, req);
    if (!project) co_return std::move(project.error());
    auto add = [&]() noexcept { return kg::add_ignore_pattern(*project, pattern); };
    auto added = co_await util::run_blocking(add);
    // Input problems were answered with 400 above; a failure while adding the pattern is a 500.
    if (!added) co_return http::error(500, added.error().display());
    co_return record_answer(200, IgnorePatternAdded{true, *added});
}

Task<http::Response> is_tracked(const GitContext& ctx, http::Request& req) {
    auto q = QueryRecord::read(req.query, {"path"});
    if (!q) co_return std::move(q.error());
    // A missing path becomes an empty string, so absent and blank values get the same refusal.
    const std::string path(kg::trim(q->text("path").value_or("")));
    if (path.empty()) co_return http::error(400, "path is required");
    if (auto refused = kg::validate_relative_path(path)) co_return http::error(400, *refused);
    auto project = co_await project_folder(ctx, req);
    if (!project) co_return std::move(project.error());
    auto test = [&]() noexcept { return kg::is_tracked(*project, path); };
    const bool tracked = co_await util::run_blocking(test);
    co_return record_answer(200, TrackedAnswer{tracked});
}

}  // namespace kestrova::routes::git::gitignore
