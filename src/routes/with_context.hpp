#pragma once

#include <memory>
#include <utility>

#include "http/router.hpp"

namespace kestrova::routes {

// Turns an area's route functions into handlers that share its context and
// keep it alive. A route takes the context by reference, or as the shared
// pointer when its work may outlive the request:
//     const auto bind = with_context(ctx);
//     r.route("/api/things").get(bind(list_things));
template <typename Context>
class ContextBinder {
public:
    explicit ContextBinder(std::shared_ptr<const Context> ctx) : ctx_(std::move(ctx)) {}

    http::Handler operator()(Task<http::Response> (*route)(const Context&, http::Request&)) const {
        return [ctx = ctx_, route](http::Request& req) { return route(*ctx, req); };
    }
    http::Handler operator()(Task<http::Response> (*route)(std::shared_ptr<const Context>, http::Request&)) const {
        return [ctx = ctx_, route](http::Request& req) { return route(ctx, req); };
    }

private:
    std::shared_ptr<const Context> ctx_;
};

template <typename Context>
ContextBinder<Context> with_context(std::shared_ptr<const Context> ctx) {
    return ContextBinder<Context>(std::move(ctx));
}

// One route: with_context(ctx)(route).
template <typename Context, typename Route>
http::Handler with_context(std::shared_ptr<const Context> ctx, Route route) {
    return ContextBinder<Context>(std::move(ctx))(route);
}

}  // namespace kestrova::routes
