/*
 * Puts one shared handler on two patterns: the first fits a path that ends at the port, the second
 * one that goes on.
 */
#include "routes/proxy/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::proxy {

void add_proxy_routes(http::Router& r, std::shared_ptr<const ProxyContext> ctx) {
    const auto handler = with_context(ctx, forward);
    const http::RouteOptions unlimited{http::BodyLimit::none()};
    r.route("/fw/{port}").any(handler, unlimited);
    r.route("/fw/{port}/{*rest}").any(handler, unlimited);
}

}  // namespace kestrova::routes::proxy
