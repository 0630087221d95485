#pragma once

// Redis replies as the JSON cells of a result set.

#include <string>

#include <nlohmann/json.hpp>

#include "db/driver/redis.hpp"

namespace kestrova::db::query::redis {

// Bytes as text when they are UTF-8, else "[binary N bytes]".
std::string bytes_to_text(const std::string& bytes);

// A map key as text: a bulk or simple string like bytes above, any other
// reply as its JSON text.
std::string key_to_text(const driver::RedisValue& key);

// Booleans, integers, texts and nil as themselves, non-finite doubles as null,
// "QUEUED" for a queued command, arrays element by element, maps as objects
// whose keys are rendered like bytes (a repeated key keeps its first place and
// its last value).
nlohmann::ordered_json value_to_json(const driver::RedisValue& value);

}  // namespace kestrova::db::query::redis
