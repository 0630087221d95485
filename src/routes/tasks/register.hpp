#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/tasks/tasks_routes.hpp"

namespace kestrova::routes::tasks {

// The task routes in their place of the route table: tasks, tasks/discover
// and tasks/spawn.
void add_tasks_routes(http::Router& router, std::shared_ptr<const TasksContext> ctx);

}  // namespace kestrova::routes::tasks
