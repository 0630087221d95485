#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/db/connection_routes.hpp"
#include "util/awaitable.hpp"

namespace kestrova::db {
struct DbError;
}

// The server dashboard of a saved connection's open session and the ending
// of one server session. After the session lookup every failure is 400.
namespace kestrova::routes::db {

// 400 with {"error": display text}, whatever the kind.
http::Response dashboard_error(kestrova::db::DbError error);

Task<http::Response> get_dashboard(const DbContext& ctx, http::Request& req);
Task<http::Response> kill_server_session(const DbContext& ctx, http::Request& req);

}  // namespace kestrova::routes::db
