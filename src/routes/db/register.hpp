#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/db/connection_routes.hpp"

namespace kestrova::routes::db {

// The database routes in their place at the end of the route table:
// connections (GET, POST), parse-url, the draft test, one connection (GET,
// PATCH, DELETE), its test, session open and close, query, cancel and explain.
void add_db_routes(http::Router& router, std::shared_ptr<const DbContext> ctx);

}  // namespace kestrova::routes::db
