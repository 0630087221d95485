#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/tunnels/tunnel_routes.hpp"

namespace kestrova::routes::tunnels {

// The SSH tunnel routes in their place of the route table: status,
// test-connection, start and stop.
void add_tunnels_routes(http::Router& router, std::shared_ptr<const TunnelsContext> ctx);

}  // namespace kestrova::routes::tunnels
