/*
 * Converts Redis replies to JSON by visiting the reply's variant. ToJson goes back through
 * value_to_json for nested elements, so the recursion is as deep as the reply. Strings and map
 * keys pass through bytes_to_text, which keeps invalid UTF-8 out of the JSON; dump() throws on it
 * by default.
 */
#include "db/query/redis_cells.hpp"

#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace kestrova::db::query::redis {

using Json = nlohmann::ordered_json;
using driver::RedisValue;

std::string bytes_to_text(const std::string& bytes) {
    if (utf8::is_valid(bytes)) return bytes;
    return fmt::format("[binary {} bytes]", bytes.size());
}

namespace {

struct ToJson {
    Json operator()(const RedisValue::Nil&) const { return nullptr; }
    Json operator()(bool value) const { return value; }
    Json operator()(std::int64_t value) const { return value; }
    // JSON has no notation for infinity or NaN.
    Json operator()(double value) const { return std::isfinite(value) ? Json(value) : Json(nullptr); }
    Json operator()(const RedisValue::Status& status) const { return bytes_to_text(status.text); }
    Json operator()(const RedisValue::Bytes& bytes) const { return bytes_to_text(bytes.data); }
    Json operator()(const RedisValue::Queued&) const { return "QUEUED"; }
    Json operator()(const RedisValue::Array& items) const {
        Json out = Json::array();
        for (const auto& item : items) out.push_back(value_to_json(item));
        return out;
    }
    Json operator()(const RedisValue::Map& entries) const {
        Json out = Json::object();
        for (const auto& [key, value] : entries) out[key_to_text(key)] = value_to_json(value);
        return out;
    }
};

}  // namespace

std::string key_to_text(const RedisValue& key) {
    if (auto* bytes = std::get_if<RedisValue::Bytes>(&key.value)) return bytes_to_text(bytes->data);
    if (auto* status = std::get_if<RedisValue::Status>(&key.value)) return bytes_to_text(status->text);
    // An integer key 7 becomes "7" and a nil key "null". The dump cannot meet invalid UTF-8,
    // because value_to_json has already replaced such strings.
    return value_to_json(key).dump();
}

Json value_to_json(const RedisValue& value) { return std::visit(ToJson{}, value.value); }

}  // namespace kestrova::db::query::redis
