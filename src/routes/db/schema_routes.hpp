#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/db/connection_routes.hpp"
#include "util/awaitable.hpp"

// A connection's structure: the whole schema description, one table's
// definition text, and the saved node positions of its entity-relationship
// diagrams (kept in the settings, keyed "<connection id>::<database>").
namespace kestrova::routes::db {

// GET /api/db/connections/{id}/schema
Task<http::Response> get_schema(const DbContext& ctx, http::Request& req);
// GET /api/db/connections/{id}/tables/{t}/ddl
Task<http::Response> get_table_ddl(const DbContext& ctx, http::Request& req);
// GET, PATCH and DELETE /api/db/connections/{id}/er-layout
Task<http::Response> get_er_layout(const DbContext& ctx, http::Request& req);
Task<http::Response> patch_er_layout(const DbContext& ctx, http::Request& req);
Task<http::Response> delete_er_layout(const DbContext& ctx, http::Request& req);

}  // namespace kestrova::routes::db
