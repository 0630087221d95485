#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/health/health.hpp"

namespace kestrova::routes::health {

// The public health and terminal-diagnostics routes.
void add_health_routes(http::Router& router, std::shared_ptr<const HealthContext> ctx);

}  // namespace kestrova::routes::health
