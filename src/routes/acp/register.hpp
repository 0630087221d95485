#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/acp/acp.hpp"

namespace kestrova::routes::acp {

// The agent tools' and agent sessions' routes: the configured agents, the
// command-line installer, the public registry, spawning and the live and
// stored sessions.
void add_acp_routes(http::Router& router, std::shared_ptr<const AcpContext> ctx);

}  // namespace kestrova::routes::acp
