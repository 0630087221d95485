#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/db/connection_routes.hpp"

namespace kestrova::routes::db {

// The database routes, at the end of the route table and in its order: connections, their tests
// and sessions, schema, browsing, queries and history, import, dashboards, EXPLAIN, Redis values, ER
// layouts, favorites and SQL folders.
void add_db_routes(http::Router& router, std::shared_ptr<const DbContext> ctx);

}  // namespace kestrova::routes::db
