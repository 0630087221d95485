#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/push/push_routes.hpp"

namespace kestrova::routes::push {

// The push routes in their place of the route table: vapid-key, subscribe and
// unsubscribe.
void add_push_routes(http::Router& router, std::shared_ptr<const PushContext> ctx);

}  // namespace kestrova::routes::push
