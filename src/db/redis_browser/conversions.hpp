#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/driver/redis_reply.hpp"

// Reply values of the Redis server turned into the forms the browser shows.
// Every failure is a "Parse Error" with the client's fixed detail text; bytes
// that are not UTF-8 fail rather than showing replacement characters. The
// texts are moved out of the value, never copied: pass a reply with std::move.
namespace kestrova::db::redis_browser {

using driver::RedisFailure;
using driver::RedisValue;

std::expected<std::string, RedisFailure> to_text(RedisValue value);
// Nil and an empty array are no value.
std::expected<std::optional<std::string>, RedisFailure> to_optional_text(RedisValue value);
std::expected<std::vector<std::string>, RedisFailure> to_text_list(RedisValue value);
// Field, value, field, value ... in reply order.
std::expected<std::vector<std::pair<std::string, std::string>>, RedisFailure> to_text_map(RedisValue value);
std::expected<std::int64_t, RedisFailure> to_integer(const RedisValue& value);
std::expected<std::uint64_t, RedisFailure> to_count(const RedisValue& value);

}  // namespace kestrova::db::redis_browser
