#include "routes/push/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::push {

void add_push_routes(http::Router& r, std::shared_ptr<const PushContext> ctx) {
    const auto bind = with_context(ctx);
    r.route("/api/push/vapid-key").get(bind(vapid_key));
    r.route("/api/push/subscribe").post(bind(subscribe));
    // Reads a JSON body although it is a DELETE.
    r.route("/api/push/unsubscribe").del(bind(unsubscribe));
}

}  // namespace kestrova::routes::push
