#pragma once

#include <memory>

#include "db/manager.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "util/awaitable.hpp"

// The database WebSocket: the browser's grid asks for a table window and
// receives it in chunks of at most 500 rows, paced by its acknowledgements.
namespace kestrova::routes::db::ws {

struct DbSocketContext {
    std::shared_ptr<kestrova::db::DbManager> manager;
};

// Always switches to the socket; a connection without an open session learns
// so from the socket's first message.
Task<http::Response> db_socket_upgrade(const DbSocketContext& ctx, http::Request& req);

void add_db_socket_routes(http::Router& r, std::shared_ptr<const DbSocketContext> ctx);

}  // namespace kestrova::routes::db::ws
