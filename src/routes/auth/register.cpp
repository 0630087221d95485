/*
 * Puts the access-key handlers on their paths in two groups, so that the caller can place only the
 * second one behind the access check.
 */
#include "routes/auth/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::auth {

void add_auth_public_routes(http::Router& r, std::shared_ptr<const AuthContext> ctx) {
    r.route("/api/auth/status").get(with_context(ctx, auth_status));
    r.route("/api/auth/login").post(with_context(ctx, login));
    // logout is a plain function without a context, so a small coroutine wraps it instead of
    // with_context.
    r.route("/api/auth/logout").post([](http::Request&) -> Task<http::Response> { co_return logout(); });
}

void add_auth_routes(http::Router& r, std::shared_ptr<const AuthContext> ctx) {
    r.route("/api/auth/set-key").post(with_context(ctx, set_key));
    r.route("/api/auth/key").del(with_context(ctx, remove_key));
}

}  // namespace kestrova::routes::auth
