#include "app/routes.hpp"

#include "app/app_state.hpp"
#include "auth/access_check.hpp"
#include "auth/request_origin.hpp"
#include "routes/health.hpp"
#include "routes/terminals.hpp"

namespace kestrova::app {

namespace {

using http::Request;
using http::Response;

http::Router public_routes(const std::shared_ptr<AppState>& state) {
    http::Router r;
    r.route("/health").get([state](Request&) -> Task<Response> { co_return routes::health::health(*state); });
    return r;
}

http::Router protected_routes(const std::shared_ptr<AppState>& state) {
    namespace terminals = routes::terminals::route;
    http::Router r;
    r.route("/api/terminals").post(terminals::create_terminal(state));
    r.route("/api/projects/{id}/terminals")
        .post(terminals::create_project_terminal(state))
        .get(terminals::list_project_terminals(state));
    r.route("/api/terminals/{id}").del(terminals::kill_terminal(state));
    r.route("/api/terminals/{id}/ws").get(terminals::terminal_ws(state));
    r.route("/api/terminals/{id}/paste-image").post(terminals::paste_image(state));
    r.route("/api/save-temp-image").post(terminals::save_temp_image(state));
    r.route("/api/terminals/{id}/restart").post(terminals::restart_terminal(state));
    return r;
}

}  // namespace

std::expected<http::Handler, std::vector<std::string>> build_application(std::shared_ptr<AppState> state,
                                                                          http::Handler web_client) {
    http::Router app = public_routes(state);
    http::Router guarded = protected_routes(state);
    guarded.layer_routes(auth::require_session(state));
    app.merge(std::move(guarded));
    app.fallback(std::move(web_client));
    if (!app.errors().empty()) return std::unexpected(app.errors());
    return http::cors(auth::cross_site_guard(std::move(app).handler()));
}

}  // namespace kestrova::app
