#include "routes/system/register.hpp"

namespace kestrova::routes::system {

void add_system_routes(http::Router& r, std::shared_ptr<const SystemContext> ctx) {
    using Route = Task<http::Response> (*)(const SystemContext&, http::Request&);
    auto bind = [ctx](Route route) { return [ctx, route](http::Request& req) { return route(*ctx, req); }; };
    r.route("/api/system/metrics").get(bind(metrics));
    r.route("/api/system/processes").get(bind(processes));
    r.route("/api/system/kill-process").post(bind(kill_process));
}

}  // namespace kestrova::routes::system
