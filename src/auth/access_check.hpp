#pragma once

#include <memory>

#include "http/router.hpp"

namespace kestrova {
struct AppState;
}

namespace kestrova::auth {

// The access check in front of every protected route and the /fw/ routes.
// With an access key and a session secret configured, the request needs a
// valid session cookie; with no access key, only loopback peers that name
// this machine in Host pass, since anyone on the network could reach the
// default bind otherwise. A key without a secret (a hand-edited file) lets
// no one in. Refusals are 401 {"error": "Unauthorized"}, before the body is read.
http::Layer require_session(std::shared_ptr<AppState> state);

}  // namespace kestrova::auth
