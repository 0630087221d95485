#pragma once

#include <cstdint>
#include <expected>

#include "db/driver/redis_reply.hpp"

namespace kestrova::db::driver {
class RedisClient;
}
namespace kestrova::db::edit {
struct EditOp;
}

// The Redis edits of the table-edit route: one op becomes exactly one plain
// command (SET, HSET, LSET, SADD, SREM, ZADD, ZREM, EXPIRE or PERSIST) on the
// session's client. Blocks: call it on the blocking pool, holding the
// session's handle lock.
namespace kestrova::db::redis_browser {

// pkValues "key", "type" ("string" when not a string), "field", "index";
// set "value", "score", "seconds". The count is the command's affected items
// (1 for SET, LSET and the expiry ops); a type outside the table is
// "Invalid Argument: unsupported redis edit type" and sends nothing.
std::expected<std::uint64_t, driver::RedisFailure> apply_redis_edit(driver::RedisClient& client,
                                                                    const edit::EditOp& op);

}  // namespace kestrova::db::redis_browser
