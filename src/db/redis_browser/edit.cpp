/*
 * Translates one edit operation into one Redis command and returns a count. The "type" member
 * picks the command, and the small readers above the entry point supply its arguments, with a
 * default where a member is missing or has the wrong JSON type. Two senders finish the work: one
 * returns the server's own count, the other answers 1 once the command has succeeded.
 */
#include "db/redis_browser/edit.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/driver/redis.hpp"
#include "db/edit_op.hpp"
#include "db/redis_browser/conversions.hpp"

namespace kestrova::db::redis_browser {

namespace {

using Fields = record::OrderedMap<record::RawJson>;
using Count = std::expected<std::uint64_t, RedisFailure>;

// Points into the map's own value, so it is valid only while the fields live unchanged; null when
// the key is absent.
const nlohmann::ordered_json* member(const Fields& fields, std::string_view key) {
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second.get();
}

std::optional<std::string> string_member(const Fields& fields, std::string_view key) {
    const auto* value = member(fields, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A string as itself, any other value as its compact JSON text, absent as "".
std::string value_text(const Fields& fields) {
    const auto* value = member(fields, "value");
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    return value->dump();
}

// A JSON integer that fits a signed 64-bit number; fractions and exponents do not count.
std::optional<std::int64_t> integer_member(const Fields& fields, std::string_view key) {
    const auto* value = member(fields, key);
    if (!value) return std::nullopt;
    // The library's is_number_integer is also true for unsigned values, so those are excluded here
    // and range-checked next. 9223372036854775808 gives no value, and neither does 5.0.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value->get<std::uint64_t>());
    return std::nullopt;
}

// The score as the shortest decimal text that reads back as the same double.
std::string score_text(const Fields& set) {
    const auto* value = member(set, "score");
    // A missing or non-numeric score counts as 0.
    const double score = value && value->is_number() ? value->get<double>() : 0.0;
    // The shortest form of a double takes at most 24 characters, so 32 always suffices and the
    // error code needs no check.
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, score).ptr;
    return std::string(buffer, end);
}

Count send_counted(driver::RedisClient& client, std::vector<std::string> args) {
    auto reply = client.command(args);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return to_count(*reply);
}

// The reply is read (a failure to read it still fails the op) but 1 is answered.
Count send_answering_one(driver::RedisClient& client, std::vector<std::string> args, bool read_count) {
    // With read_count false only a failed command matters, as for SET and LSET, which reply with a
    // status that to_count would reject.
    auto reply = client.command(args);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (read_count) {
        auto count = to_count(*reply);
        if (!count) return std::unexpected(std::move(count.error()));
    }
    return 1;
}

}  // namespace

std::expected<std::uint64_t, RedisFailure> apply_redis_edit(driver::RedisClient& client, const edit::EditOp& op) {
    std::string key = string_member(op.pkValues, "key").value_or("");
    const std::string type = string_member(op.pkValues, "type").value_or("string");
    std::string value = value_text(op.set);
    if (type == "string") return send_answering_one(client, {"SET", std::move(key), std::move(value)}, false);
    if (type == "hash") {
        std::string field = string_member(op.pkValues, "field").value_or("");
        // HSET counts newly created fields, so overwriting an existing one succeeds with 0. ZADD
        // likewise counts only new members.
        return send_counted(client, {"HSET", std::move(key), std::move(field), std::move(value)});
    }
    if (type == "list") {
        // A missing index means the head of the list. Redis counts negative ones from the tail, so
        // -1 is the last item.
        const auto index = integer_member(op.pkValues, "index").value_or(0);
        return send_answering_one(client, {"LSET", std::move(key), std::to_string(index), std::move(value)}, false);
    }
    if (type == "set-add") return send_counted(client, {"SADD", std::move(key), std::move(value)});
    if (type == "set-rem") return send_counted(client, {"SREM", std::move(key), std::move(value)});
    if (type == "zset-add") return send_counted(client, {"ZADD", std::move(key), score_text(op.set), std::move(value)});
    if (type == "zset-rem") return send_counted(client, {"ZREM", std::move(key), std::move(value)});
    if (type == "ttl") {
        const auto seconds = integer_member(op.set, "seconds").value_or(-1);
        // A missing, unreadable or negative "seconds" removes the expiry, while 0 goes to EXPIRE,
        // which makes Redis delete the key at once. The server's 0 for a key without expiry is
        // still answered as 1.
        if (seconds < 0) return send_answering_one(client, {"PERSIST", std::move(key)}, true);
        return send_answering_one(client, {"EXPIRE", std::move(key), std::to_string(seconds)}, true);
    }
    return std::unexpected(RedisFailure{driver::redis_invalid_argument, "unsupported redis edit type"});
}

}  // namespace kestrova::db::redis_browser
