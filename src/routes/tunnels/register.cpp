/*
 * Binds each SSH tunnel handler to its path and method, all of them sharing one context.
 */
#include "routes/tunnels/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::tunnels {

void add_tunnels_routes(http::Router& r, std::shared_ptr<const TunnelsContext> ctx) {
    r.route("/api/ssh-tunnels/status").get(with_context(ctx, tunnel_status));
    r.route("/api/ssh-tunnels/test-connection").post(with_context(ctx, test_connection));
    // The name in braces must match the "ruleId" that the handlers ask of req.param.
    r.route("/api/ssh-tunnels/{ruleId}/start").post(with_context(ctx, start_tunnel));
    r.route("/api/ssh-tunnels/{ruleId}/stop").post(with_context(ctx, stop_tunnel));
}

}  // namespace kestrova::routes::tunnels
