/*
 * Translates HTTP requests into calls of the worktree services and their results into answers. The
 * routes are coroutines that read path, query or body first, await one service call, and map a
 * failure to a status before building the success answer. The context is held by shared pointer,
 * but the request is a reference and has to outlive the coroutine.
 */
#include "routes/worktrees/worktree_routes.hpp"

#include "http/json_body.hpp"
#include "record/api.hpp"
#include "routes/projects/answers.hpp"
#include "routes/query_params.hpp"
#include "routes/worktrees/answers.hpp"
#include "routes/worktrees/requests.hpp"

namespace kestrova::routes::worktrees {

namespace {

// Gives an owned string, empty when the route has no such parameter; the service call then
// receives the empty id.
std::string path_param(const http::Request& req, std::string_view name) {
    return std::string(req.param(name).value_or(""));
}

http::Response error_answer(const kestrova::worktrees::WorktreeError& error) {
    return http::error(error.status, error.message);
}

}  // namespace

Task<http::Response> list_worktrees(std::shared_ptr<const WorktreeContext> ctx, http::Request& req) {
    auto children = co_await kestrova::worktrees::list_worktree_projects(*ctx, path_param(req, "id"));
    // Failure here is a bare 404, whereas the other routes pass on the service's own status and
    // message.
    if (!children) co_return http::empty(404);
    co_return projects::project_list_answer(std::move(*children));
}

Task<http::Response> create_worktree(std::shared_ptr<const WorktreeContext> ctx, http::Request& req) {
    auto body = co_await http::optional_json_body<CreateWorktreeBody>(req);
    // Two layers: the outer one fails with a ready-made answer, the inner one is empty when no
    // body was given, which leaves the request at its defaults.
    if (!body) co_return std::move(body.error());
    kestrova::worktrees::CreateRequest request;
    if (*body) {
        request.name = std::move((*body)->name);
        request.start_point = std::move((*body)->startPoint);
        request.existing_branch = std::move((*body)->existingBranch);
    }
    // Passes the shared pointer itself, not a reference, so the service can share ownership of the
    // context.
    auto created = co_await kestrova::worktrees::create_worktree_project(ctx, path_param(req, "id"),
                                                                         std::move(request));
    if (!created) co_return error_answer(created.error());
    co_return projects::project_answer(201, std::move(*created));
}

Task<http::Response> suggest_name(std::shared_ptr<const WorktreeContext> ctx, http::Request& req) {
    auto name = co_await kestrova::worktrees::suggest_worktree_name(*ctx, path_param(req, "id"));
    if (!name) co_return error_answer(name.error());
    co_return http::json_text(200, record::to_json_text(SuggestedName{std::move(*name)}));
}

Task<http::Response> delete_worktree(std::shared_ptr<const WorktreeContext> ctx, http::Request& req) {
    auto query = QueryRecord::read(req.query, {"force_branch_delete"});
    if (!query) co_return std::move(query.error());
    auto force = query->flag("force_branch_delete");
    // Both query checks come before the removal, so a rejected query removes nothing.
    if (!force) co_return std::move(force.error());
    auto removed = co_await kestrova::worktrees::remove_worktree_project(*ctx, path_param(req, "id"),
                                                                         path_param(req, "worktreeId"), *force);
    if (!removed) co_return error_answer(removed.error());
    co_return http::empty(204);
}

}  // namespace kestrova::routes::worktrees
