#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/proxy/proxy_routes.hpp"

namespace kestrova::routes::proxy {

// The two forwarding routes, any method and no body limit at the router
// (the proxy reads up to its own limit). They belong behind the access check.
void add_proxy_routes(http::Router& router, std::shared_ptr<const ProxyContext> ctx);

}  // namespace kestrova::routes::proxy
