#include "routes/tasks/register.hpp"

namespace kestrova::routes::tasks {

void add_tasks_routes(http::Router& r, std::shared_ptr<const TasksContext> ctx) {
    using Route = Task<http::Response> (*)(const TasksContext&, http::Request&);
    auto bind = [ctx](Route route) { return [ctx, route](http::Request& req) { return route(*ctx, req); }; };
    const std::string p = "/api/projects/{id}/tasks";
    r.route(p).get(bind(list_tasks));
    r.route(p + "/discover").post(bind(discover_tasks));
    r.route(p + "/spawn").post(bind(spawn_task));
}

}  // namespace kestrova::routes::tasks
