#pragma once

#include <memory>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "record/schema.hpp"
#include "util/awaitable.hpp"

namespace kestrova::auth {
class LoginGuard;
}
namespace kestrova::settings {
class SettingsHandle;
}

namespace kestrova::routes::auth {

// Body of the login and set-key routes: the access key exactly as typed.
struct KeyBody {
    std::string key;
};

// What the auth routes need of the server.
struct AuthContext {
    std::shared_ptr<settings::SettingsHandle> settings;
    // The host the server listens on, as configured; accepted in Host.
    std::string listen_host;
    // The failed-attempt counter of the login route.
    std::shared_ptr<kestrova::auth::LoginGuard> login_guard;
};

// GET /api/auth/status: {"authRequired": ..., "authenticated": ...}.
Task<http::Response> auth_status(const AuthContext& ctx, http::Request& req);
// POST /api/auth/logout: clears the cookie; checks nothing.
http::Response logout();
// POST /api/auth/login: the cookie for the right key.
Task<http::Response> login(const AuthContext& ctx, http::Request& req);
// POST /api/auth/set-key: a new key and secret, and the caller signed in under them.
Task<http::Response> set_key(const AuthContext& ctx, http::Request& req);
// DELETE /api/auth/key: no key, no secret; the API is open to this machine again.
Task<http::Response> remove_key(const AuthContext& ctx, http::Request& req);

}  // namespace kestrova::routes::auth

namespace kestrova::record {

template <>
struct Schema<routes::auth::KeyBody> {
    static constexpr std::string_view type_name = "KeyBody";
    static constexpr auto fields = record::fields(field("key", &routes::auth::KeyBody::key, required));
};

}  // namespace kestrova::record
