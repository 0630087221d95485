#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/goals/goal_routes.hpp"

namespace kestrova::routes::goals {

// The goal routes in their place of the route table: start, read and stop,
// dismiss, criteria.
void add_goals_routes(http::Router& router, std::shared_ptr<const GoalsContext> ctx);

}  // namespace kestrova::routes::goals
