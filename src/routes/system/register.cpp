/*
 * Binds the system handlers to one shared context: the two sampling reads under GET and the
 * process kill under POST.
 */
#include "routes/system/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::system {

void add_system_routes(http::Router& r, std::shared_ptr<const SystemContext> ctx) {
    const auto bind = with_context(ctx);
    r.route("/api/system/metrics").get(bind(metrics));
    r.route("/api/system/processes").get(bind(processes));
    r.route("/api/system/kill-process").post(bind(kill_process));
}

}  // namespace kestrova::routes::system
