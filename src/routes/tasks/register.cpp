/*
 * Maps the project's task paths to their handlers: the list under GET, discover and spawn under
 * POST with JSON bodies.
 */
#include "routes/tasks/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::tasks {

void add_tasks_routes(http::Router& r, std::shared_ptr<const TasksContext> ctx) {
    const auto bind = with_context(ctx);
    const std::string p = "/api/projects/{id}/tasks";
    r.route(p).get(bind(list_tasks));
    r.route(p + "/discover").post(bind(discover_tasks));
    r.route(p + "/spawn").post(bind(spawn_task));
}

}  // namespace kestrova::routes::tasks
