/*
 * Binds the session paths and methods to their handlers, which share one context. Removal has
 * three paths: the plain DELETE, close, which spares a tab that is still watched, and force, which
 * also accepts an id that has only a running program left.
 */
#include "routes/sessions/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::sessions {

void add_sessions_routes(http::Router& r, std::shared_ptr<const SessionsContext> ctx) {
    r.route("/api/projects/{id}/sessions")
        .get(with_context(ctx, list_project_sessions))
        .post(with_context(ctx, create_session));
    r.route("/api/projects/{id}/tab-order").patch(with_context(ctx, update_tab_order));
    r.route("/api/sessions/live").get(with_context(ctx, live_sessions));
    r.route("/api/sessions/{id}")
        .get(with_context(ctx, get_session))
        .patch(with_context(ctx, update_session))
        .del(with_context(ctx, delete_session));
    r.route("/api/sessions/{id}/close").del(with_context(ctx, close_session));
    r.route("/api/sessions/{id}/force").del(with_context(ctx, force_delete_session));
    r.route("/api/auggie/spawn").post(with_context(ctx, spawn_cli_session));
}

}  // namespace kestrova::routes::sessions
