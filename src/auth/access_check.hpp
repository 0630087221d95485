#pragma once

#include <memory>

#include "http/router.hpp"

namespace kestrova {
struct AppState;
}

namespace kestrova::auth {

// The access check in front of every protected route and the /fw/ routes.
// Without an access key only loopback peers that name this machine in Host pass.
http::Layer require_session(std::shared_ptr<AppState> state);

}  // namespace kestrova::auth
