/*
 * Registers the two health routes; the first handler shares ownership of the context, the second
 * needs none.
 */
#include "routes/health/register.hpp"

namespace kestrova::routes::health {

void add_health_routes(http::Router& r, std::shared_ptr<const HealthContext> ctx) {
    r.route("/health").get([ctx](http::Request&) -> Task<http::Response> { co_return health(*ctx); });
    r.route("/api/diagnostics/terminal").get([](http::Request&) { return terminal_diagnostics(); });
}

}  // namespace kestrova::routes::health
