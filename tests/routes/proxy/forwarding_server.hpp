#pragma once

#include <memory>
#include <utility>

#include "http/router.hpp"
#include "routes/proxy/register.hpp"
#include "support/test_server.hpp"

namespace kestrova::test {

// A server of the forwarding routes alone, without an access check.
inline std::unique_ptr<TestServer> forwarding_server(routes::proxy::ProxyContext ctx = {}) {
    http::Router router;
    routes::proxy::add_proxy_routes(router, std::make_shared<const routes::proxy::ProxyContext>(std::move(ctx)));
    return std::make_unique<TestServer>(std::move(router).handler());
}

}  // namespace kestrova::test
