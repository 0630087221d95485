/*
 * Binds the goal handlers to their paths under one session prefix, where reading and stopping
 * share the bare path and differ only by HTTP method.
 */
#include "routes/goals/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::goals {

void add_goals_routes(http::Router& r, std::shared_ptr<const GoalsContext> ctx) {
    const auto bind = with_context(ctx);
    const std::string p = "/api/sessions/{id}/goal";
    r.route(p + "/start").post(bind(start_goal));
    r.route(p).get(bind(get_goal)).del(bind(stop_goal));
    r.route(p + "/dismiss").post(bind(dismiss_goal));
    r.route(p + "/criteria").post(bind(append_criteria));
}

}  // namespace kestrova::routes::goals
