#pragma once

#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "record/schema.hpp"
#include "util/awaitable.hpp"

namespace kestrova {
struct AppState;
}
namespace kestrova::auth {
class LoginGuard;
}

namespace kestrova::routes::auth {

// Body of the login and set-key routes: the access key exactly as typed.
struct KeyBody {
    std::string key;
};

// GET /api/auth/status: {"authRequired": ..., "authenticated": ...}.
Task<http::Response> auth_status(AppState& state, http::Request& req);
// POST /api/auth/logout: clears the cookie; checks nothing.
http::Response logout();
// POST /api/auth/login: the cookie for the right key.
Task<http::Response> login(AppState& state, kestrova::auth::LoginGuard& guard, http::Request& req);
// POST /api/auth/set-key: a new key and secret, and the caller signed in under them.
Task<http::Response> set_key(AppState& state, http::Request& req);
// DELETE /api/auth/key: no key, no secret; the API is open to this machine again.
Task<http::Response> remove_key(AppState& state, http::Request& req);

}  // namespace kestrova::routes::auth

namespace kestrova::record {

template <>
struct Schema<routes::auth::KeyBody> {
    static constexpr std::string_view type_name = "KeyBody";
    static constexpr auto fields = record::fields(field("key", &routes::auth::KeyBody::key, required));
};

}  // namespace kestrova::record
