#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/goals/goal_routes.hpp"

namespace kestrova::routes::goals {

// The goal routes in their place of the route table ({id} is the target
// session, named as the session routes name it): start, read and stop,
// dismiss, criteria.
void add_goals_routes(http::Router& router, std::shared_ptr<const GoalsContext> ctx);

}  // namespace kestrova::routes::goals
