#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/claws/claws_routes.hpp"

namespace kestrova::routes::claws {

// The claw routes in their place of the route table: /api/claws (GET, POST),
// the operations summary, bulk actions, queues, schedules and history,
// /api/claws/{id} (PUT, DELETE), and the claw's start, stop, restart,
// trigger, schedule trigger, schedule update, status, queue and history.
void add_claws_routes(http::Router& router, std::shared_ptr<const ClawsContext> ctx);

}  // namespace kestrova::routes::claws
