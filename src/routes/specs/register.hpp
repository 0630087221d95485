#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/specs/specs_routes.hpp"

namespace kestrova::routes::specs {

// The change-proposal routes in their place of the route table: specs,
// specs/library, specs/{name}, specs/{name}/task and specs/{name}/archive.
void add_specs_routes(http::Router& router, std::shared_ptr<const SpecsContext> ctx);

}  // namespace kestrova::routes::specs
