#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/db/connection_routes.hpp"
#include "util/awaitable.hpp"

namespace kestrova::db::edit {
class ConfirmTokenStore;
}

// The Redis browser: one key's value read by its type, and the deletion of
// one key under the connection's safe mode (refused when read-only, confirmed
// with a one-time token when strict).
namespace kestrova::routes::db {

struct RedisContext {
    DbContext db;
    std::shared_ptr<kestrova::db::edit::ConfirmTokenStore> confirmations;  // shared with the table edits
};

Task<http::Response> get_redis_value(const RedisContext& ctx, http::Request& req);
Task<http::Response> delete_redis_key(const RedisContext& ctx, http::Request& req);

}  // namespace kestrova::routes::db
