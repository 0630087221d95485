#include "app/routes.hpp"

#include "app/app_state.hpp"
#include "auth/access_check.hpp"
#include "auth/request_origin.hpp"
#include "routes/health.hpp"

namespace kestrova::app {

namespace {

using http::Request;
using http::Response;

http::Router public_routes(const std::shared_ptr<AppState>& state) {
    http::Router r;
    r.route("/health").get([state](Request&) -> Task<Response> { co_return routes::health::health(*state); });
    return r;
}

http::Router protected_routes(const std::shared_ptr<AppState>&) {
    http::Router r;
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
