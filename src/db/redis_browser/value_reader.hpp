#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "db/error.hpp"

namespace kestrova::db::driver {
class RedisClient;
}

// Reading one Redis key for the browser (its type, time to live and a value
// shaped by the type) and deleting one key. The functions block: call them on
// the blocking pool, holding the session's handle lock.
namespace kestrova::db::redis_browser {

// The window of a list or set read.
struct Window {
    std::int64_t offset = 0;
    std::int64_t limit = 1000;
};

// A negative or absent offset is 0; the limit is 1 to 5000, 1000 when absent.
Window effective_window(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset);

// The compact JSON text of {"type", "key", "ttl", then the type's body}; a
// value is held at most twice on the way, as read and as answered. A missing
// key is not_found "redis key: <key>"; command and conversion failures are
// driver errors "redis <COMMAND>: <kind>: <details>".
std::expected<std::string, DbError> read_value(driver::RedisClient& client, const std::string& key, Window window);

// DEL of the one key; true when it removed one.
std::expected<bool, DbError> delete_key(driver::RedisClient& client, const std::string& key);

}  // namespace kestrova::db::redis_browser
