#pragma once

#include <memory>

#include "http/router.hpp"

namespace kestrova::routes {

// The handler that calls `route` with its area's context, which it keeps alive.
template <typename Context>
http::Handler with_context(std::shared_ptr<const Context> ctx,
                           Task<http::Response> (*route)(const Context&, http::Request&)) {
    return [ctx = std::move(ctx), route](http::Request& req) { return route(*ctx, req); };
}

}  // namespace kestrova::routes
