#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/design/design_routes.hpp"

namespace kestrova::routes::design {

// The design routes in their place of the route table: start, status, stop.
void add_design_routes(http::Router& router, std::shared_ptr<const DesignContext> ctx);

}  // namespace kestrova::routes::design
