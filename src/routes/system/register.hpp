#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/system/system_routes.hpp"

namespace kestrova::routes::system {

// The system routes in their place of the route table: metrics, processes and
// kill-process.
void add_system_routes(http::Router& router, std::shared_ptr<const SystemContext> ctx);

}  // namespace kestrova::routes::system
