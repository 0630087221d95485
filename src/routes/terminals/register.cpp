/*
 * Binds each terminal path and HTTP method to its handler in namespace route, giving with_context
 * the same shared TerminalsContext each time.
 */
#include "routes/terminals/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::terminals {

void add_terminals_routes(http::Router& r, std::shared_ptr<const TerminalsContext> ctx) {
    r.route("/api/terminals").post(with_context(ctx, route::create_terminal));
    // The handlers look this parameter up as "id", so the name in braces must match; otherwise
    // they would work with an empty id.
    r.route("/api/projects/{id}/terminals")
        .post(with_context(ctx, route::create_project_terminal))
        .get(with_context(ctx, route::list_project_terminals));
    r.route("/api/terminals/{id}").del(with_context(ctx, route::kill_terminal));
    r.route("/api/terminals/{id}/ws").get(with_context(ctx, route::terminal_ws));
    r.route("/api/terminals/{id}/paste-image").post(with_context(ctx, route::paste_image));
    r.route("/api/save-temp-image").post(with_context(ctx, route::save_temp_image));
    r.route("/api/terminals/{id}/restart").post(with_context(ctx, route::restart_terminal));
    r.route("/api/open-project-from-path").post(with_context(ctx, route::open_project_from_path));
}

}  // namespace kestrova::routes::terminals
