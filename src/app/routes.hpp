#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "http/router.hpp"

namespace kestrova {
struct AppState;
}

namespace kestrova::app {

// The routes before their layers: `open` answers anyone, `guarded` goes behind
// the access check. The application and the API document are built from it.
struct RouteTable {
    http::Router open;
    http::Router guarded;
};
RouteTable route_table(const std::shared_ptr<AppState>& state);

// The whole HTTP surface: public and protected routes with the access check,
// the fallback to the web client, the cross-site guard and the CORS layer.
// Registration mistakes come back as texts; the server must not start on them.
std::expected<http::Handler, std::vector<std::string>> build_application(std::shared_ptr<AppState> state,
                                                                         http::Handler web_client);

}  // namespace kestrova::app
