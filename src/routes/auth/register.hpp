#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/auth/auth.hpp"

namespace kestrova::routes::auth {

// The routes anyone may call: status, login, logout.
void add_auth_public_routes(http::Router& router, std::shared_ptr<const AuthContext> ctx);
// The routes behind the access check: set-key and removing the key.
void add_auth_routes(http::Router& router, std::shared_ptr<const AuthContext> ctx);

}  // namespace kestrova::routes::auth
