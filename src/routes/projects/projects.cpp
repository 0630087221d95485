/*
 * Handles the project list requests: each handler parses its input, calls the matching project
 * operation with the shared settings and maps the outcome to a response. Create, clone and reveal
 * report failures with a message, while update, reorder and delete send only the status. Revealing
 * a folder runs on the blocking pool, and cloning races against the client leaving.
 */
#include "routes/projects/projects.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "http/json_body.hpp"
#include "platform/search_path.hpp"
#include "projects/clone.hpp"
#include "projects/project_requests.hpp"
#include "projects/project_store.hpp"
#include "projects/reveal.hpp"
#include "projects/reveal_target.hpp"
#include "routes/project_folder.hpp"
#include "routes/projects/answers.hpp"
#include "routes/projects/requests.hpp"
#include "routes/query_params.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::projects {

namespace project_ops = kestrova::projects;
using namespace asio::experimental::awaitable_operators;

namespace {

http::Response error_answer(const project_ops::ProjectError& error) { return http::error(error.status, error.message); }

// The update, reorder and delete routes answer their failures without a body.
http::Response bare_status(const project_ops::ProjectError& error) { return http::empty(error.status); }

std::string path_param(const http::Request& req, std::string_view name) {
    return std::string(req.param(name).value_or(""));
}

}  // namespace

Task<http::Response> list_projects(const ProjectsContext& ctx, http::Request&) {
    // The listing has no failure branch, so this route always answers with a list once the call
    // returns.
    auto list = co_await project_ops::list_projects(*ctx.settings);
    co_return project_list_answer(std::move(list));
}

Task<http::Response> create_project(const ProjectsContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<kestrova::projects::CreateProjectRequest>(req);
    if (!body) co_return std::move(body.error());
    auto outcome = co_await project_ops::create_project(*ctx.settings, std::move(*body));
    if (!outcome) co_return error_answer(outcome.error());
    // The operation says whether it made a new record; both cases answer with the full project.
    co_return project_answer(outcome->created ? 201 : 200, std::move(outcome->record));
}

Task<http::Response> reorder_projects(const ProjectsContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<ReorderProjectsRequest>(req);
    if (!body) co_return std::move(body.error());
    auto done = co_await project_ops::reorder_projects(*ctx.settings, std::move(body->projectIds));
    if (!done) co_return bare_status(done.error());
    // Answers 200 with an empty body, unlike delete, which uses 204.
    co_return http::empty(200);
}

Task<http::Response> update_project(const ProjectsContext& ctx, http::Request& req) {
    std::string id = path_param(req, "id");
    auto body = co_await http::json_body<kestrova::projects::UpdateProjectRequest>(req);
    if (!body) co_return std::move(body.error());
    auto updated = co_await project_ops::update_project(*ctx.settings, std::move(id), std::move(*body));
    if (!updated) co_return bare_status(updated.error());
    co_return project_answer(200, std::move(*updated));
}

Task<http::Response> delete_project(const ProjectsContext& ctx, http::Request& req) {
    // Besides the settings, deletion receives the context's cleanup object.
    auto done = co_await project_ops::delete_project(*ctx.settings, *ctx.cleanup, path_param(req, "id"));
    if (!done) co_return bare_status(done.error());
    co_return http::empty(204);
}

Task<http::Response> reveal_in_file_manager(const ProjectsContext& ctx, http::Request& req) {
    // An unknown id ends the request here with the lookup's own answer, before the query is looked
    // at.
    auto project_dir = co_await project_folder_or_answer(ctx.settings, path_param(req, "id"));
    if (!project_dir) co_return std::move(project_dir.error());

    // Any query string is accepted; the last `path` counts.
    std::optional<std::string> path;
    // Later pairs overwrite earlier ones, so path=a&path=b leaves b. Without the key, path stays
    // nullopt.
    for (auto& [key, value] : query_pairs(req.query))
        if (key == "path") path = std::move(value);

    // The target is resolved against the project folder first, and a failure is answered before
    // the opener is started.
    auto target = project_ops::resolve_reveal_target(*project_dir, path);
    if (!target) co_return error_answer(target.error());
    // Capturing by reference works because this coroutine's frame, which holds target, stays alive
    // while it awaits the pool.
    auto shown = co_await util::run_blocking(
        [&]() noexcept { return project_ops::reveal_in_file_manager(*target, ctx.opener); });
    if (!shown) co_return error_answer(shown.error());
    co_return http::empty(204);
}

Task<http::Response> clone_repository(const ProjectsContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<CloneRequest>(req);
    if (!body) co_return std::move(body.error());
    // Copied and not moved, because the name is needed again when the finished clone is added as a
    // project.
    project_ops::CloneRequestParts parts{body->url, body->path, body->name};
    // A client that leaves, or the server shutting down, ends the clone (the race cancels it).
    auto cloning = project_ops::clone_repository(std::move(parts), platform::process_search_path());
    auto abandoned = http::until_abandoned(req);
    // Whichever side finishes first wins and the other is cancelled. The result is a variant:
    // index 0 holds the clone's outcome, index 1 means the request was abandoned.
    auto first = co_await (std::move(cloning) || std::move(abandoned));
    if (first.index() == 1) co_return http::error(503, "git clone cancelled");
    auto& cloned = std::get<0>(first);
    if (!cloned) co_return error_answer(cloned.error());
    // Reached only after a successful clone, so a failed or cancelled one leaves no project in the
    // settings.
    auto added = co_await project_ops::add_cloned_project(*ctx.settings, std::move(*cloned), std::move(body->name),
                                                          std::move(body->projectType));
    if (!added) co_return error_answer(added.error());
    co_return project_answer(201, std::move(*added));
}

}  // namespace kestrova::routes::projects
