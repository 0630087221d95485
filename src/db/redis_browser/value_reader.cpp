#include "db/redis_browser/value_reader.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "db/driver/redis.hpp"
#include "db/redis_browser/conversions.hpp"

namespace kestrova::db::redis_browser {

namespace {

using nlohmann::ordered_json;

constexpr std::int64_t default_limit = 1000;
constexpr std::int64_t max_limit = 5000;

template <class T>
std::expected<T, DbError> failed(std::string_view command, const RedisFailure& failure) {
    return std::unexpected(DbError::driver("redis " + std::string(command) + ": " + failure.describe()));
}

// Sends the command and converts its reply; either failure names the command.
template <class Convert>
auto run(driver::RedisClient& client, std::vector<std::string> args, Convert convert)
    -> std::expected<typename std::invoke_result_t<Convert, const RedisValue&>::value_type, DbError> {
    using T = typename std::invoke_result_t<Convert, const RedisValue&>::value_type;
    auto reply = client.command(args);
    if (!reply) return failed<T>(args.front(), reply.error());
    auto converted = convert(*reply);
    if (!converted) return failed<T>(args.front(), converted.error());
    return std::move(*converted);
}

// offset + limit - 1 without passing the largest index.
std::int64_t last_index(Window window) {
    if (window.offset > std::numeric_limits<std::int64_t>::max() - (window.limit - 1))
        return std::numeric_limits<std::int64_t>::max();
    return window.offset + window.limit - 1;
}

ordered_json text_array(std::vector<std::string> texts) {
    ordered_json out = ordered_json::array();
    for (auto& text : texts) out.push_back(std::move(text));
    return out;
}

std::expected<ordered_json, DbError> read_body(driver::RedisClient& client, const std::string& type,
                                               const std::string& key, Window window) {
    ordered_json body = ordered_json::object();
    if (type == "string") {
        auto value = run(client, {"GET", key}, to_optional_text);
        if (!value) return std::unexpected(std::move(value.error()));
        body["value"] = value->value_or("");
    } else if (type == "hash") {
        auto entries = run(client, {"HGETALL", key}, to_text_map);
        if (!entries) return std::unexpected(std::move(entries.error()));
        ordered_json object = ordered_json::object();
        for (auto& [field, value] : *entries) object[field] = std::move(value);
        body["entries"] = std::move(object);
    } else if (type == "list") {
        auto items = run(client, {"LRANGE", key, std::to_string(window.offset), std::to_string(last_index(window))},
                         to_text_list);
        if (!items) return std::unexpected(std::move(items.error()));
        body["items"] = text_array(std::move(*items));
        body["offset"] = window.offset;
    } else if (type == "set") {
        auto members = run(client, {"SMEMBERS", key}, to_text_list);
        if (!members) return std::unexpected(std::move(members.error()));
        const auto total = members->size();
        const auto from = std::min<std::uint64_t>(static_cast<std::uint64_t>(window.offset), total);
        const auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(window.limit), total - from);
        std::vector<std::string> shown(members->begin() + static_cast<std::ptrdiff_t>(from),
                                       members->begin() + static_cast<std::ptrdiff_t>(from + count));
        body["members"] = text_array(std::move(shown));
        body["offset"] = window.offset;
        body["total"] = total;
    } else if (type == "zset") {
        body["members"] = ordered_json::array();
        body["offset"] = window.offset;
        body["note"] = "zset members fetch deferred";
    } else if (type == "stream") {
        body["entries"] = ordered_json::array();
        body["note"] = "stream entries fetch deferred";
    } else if (type == "ReJSON-RL") {
        body["value"] = nullptr;
        body["note"] = "RedisJSON read deferred";
    } else if (type == "none") {
        return std::unexpected(DbError::not_found("redis key: " + key));
    } else {
        return std::unexpected(DbError::driver("unsupported redis type: " + type));
    }
    return body;
}

}  // namespace

Window effective_window(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset) {
    Window window;
    window.offset = std::max<std::int64_t>(offset.value_or(0), 0);
    window.limit = limit ? std::clamp<std::int64_t>(*limit, 1, max_limit) : default_limit;
    return window;
}

std::expected<ordered_json, DbError> read_value(driver::RedisClient& client, const std::string& key, Window window) {
    auto type = run(client, {"TYPE", key}, to_text);
    if (!type) return std::unexpected(std::move(type.error()));
    auto ttl = run(client, {"TTL", key}, to_integer);
    if (!ttl) return std::unexpected(std::move(ttl.error()));
    auto body = read_body(client, *type, key, window);
    if (!body) return std::unexpected(std::move(body.error()));
    ordered_json answer = ordered_json::object();
    answer["type"] = *type == "ReJSON-RL" ? "json" : *type;
    answer["key"] = key;
    answer["ttl"] = *ttl;
    for (auto& [name, value] : body->items()) answer[name] = std::move(value);
    return answer;
}

std::expected<bool, DbError> delete_key(driver::RedisClient& client, const std::string& key) {
    auto removed = run(client, {"DEL", key}, to_count);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return *removed != 0;
}

}  // namespace kestrova::db::redis_browser
