#include "routes/goals/register.hpp"

namespace kestrova::routes::goals {

void add_goals_routes(http::Router& r, std::shared_ptr<const GoalsContext> ctx) {
    using Route = Task<http::Response> (*)(const GoalsContext&, http::Request&);
    auto bind = [ctx](Route route) { return [ctx, route](http::Request& req) { return route(*ctx, req); }; };
    const std::string p = "/api/sessions/{id}/goal";
    r.route(p + "/start").post(bind(start_goal));
    r.route(p).get(bind(get_goal)).del(bind(stop_goal));
    r.route(p + "/dismiss").post(bind(dismiss_goal));
    r.route(p + "/criteria").post(bind(append_criteria));
}

}  // namespace kestrova::routes::goals
