#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/db/connection_routes.hpp"
#include "util/awaitable.hpp"

// Connection tests (of unsaved settings, and of a saved connection with its
// stored password and SSH tunnel) and opening and closing a connection's
// shared session. A test opens a handle of its own and never touches the session.
namespace kestrova::routes::db {

Task<http::Response> test_connection_draft(const DbContext& ctx, http::Request& req);
Task<http::Response> test_saved_connection(const DbContext& ctx, http::Request& req);
Task<http::Response> open_connection_session(const DbContext& ctx, http::Request& req);
Task<http::Response> close_connection_session(const DbContext& ctx, http::Request& req);

}  // namespace kestrova::routes::db
