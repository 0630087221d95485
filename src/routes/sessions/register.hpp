#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/sessions/sessions.hpp"

namespace kestrova::routes::sessions {

// The session tab routes and the agent command-line spawn.
void add_sessions_routes(http::Router& router, std::shared_ptr<const SessionsContext> ctx);

}  // namespace kestrova::routes::sessions
