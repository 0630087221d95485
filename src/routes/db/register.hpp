#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/db/connection_routes.hpp"

namespace kestrova::routes::db {

// The database routes in their place at the end of the route table:
// connections (GET, POST), parse-url, one connection (GET, PATCH, DELETE)
// and its query history (GET, DELETE).
void add_db_routes(http::Router& router, std::shared_ptr<const DbContext> ctx);

}  // namespace kestrova::routes::db
