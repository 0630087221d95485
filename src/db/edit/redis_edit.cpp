/*
 * Describes Redis edits as command texts for the preview and applies them through a runner. The
 * two paths share the refusal of inserts and deletes but nothing more: the preview writes its text
 * from the op, while applying hands the op itself to the runner. A change to the texts therefore
 * does not change what is run, and the two have to be kept in step.
 */
#include "db/edit/redis_edit.hpp"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "db/edit_op.hpp"
#include "db/redis_browser/edit.hpp"

namespace kestrova::db::edit {

namespace {

using Json = nlohmann::ordered_json;

// Gives null for a missing name, which the helpers below accept. The pointer refers into the map.
const Json* entry(const record::OrderedMap<record::RawJson>& map, std::string_view name) {
    auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second.get();
}

std::string text_or(const Json* value, std::string fallback) {
    // A value of another type counts as missing, so a "type" of 5 is treated as "string".
    return value && value->is_string() ? value->get<std::string>() : std::move(fallback);
}

std::optional<std::int64_t> signed_integer(const Json* value) {
    // Unsigned values pass this test too, hence the range check below. A float such as 3.0 does
    // not pass.
    if (!value || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return value->get<std::int64_t>();
}

// The shortest decimal that reads back as the same double, never with an exponent.
std::string score_text(const Json* value) {
    // A missing score or one that is no number counts as 0.
    const double score = value && value->is_number() ? value->get<double>() : 0.0;
    // Fixed notation can be long: the smallest negative double, -5e-324, takes 327 characters.
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, score, std::chars_format::fixed);
    if (error != std::errc()) return "0";
    return std::string(buffer, end);
}

std::expected<std::string, DbError> command_of(const EditOp& op) {
    const Json* key_value = entry(op.pkValues, "key");
    if (!key_value || !key_value->is_string())
        return std::unexpected(DbError::invalid_input("redis edit: pkValues.key required"));
    const std::string key = key_value->get<std::string>();
    const std::string type = text_or(entry(op.pkValues, "type"), "string");
    const Json* given = entry(op.set, "value");
    // Written as JSON, so a text shows with its quotes, and a missing value shows as null.
    const std::string value = given ? given->dump() : "null";
    if (type == "string") return "SET " + key + " " + value;
    if (type == "hash") {
        const Json* field = entry(op.pkValues, "field");
        if (!field || !field->is_string()) return std::unexpected(DbError::invalid_input("hash edit: field required"));
        return "HSET " + key + " " + field->get<std::string>() + " " + value;
    }
    if (type == "list") {
        // Negative indexes are let through; Redis counts them from the end of the list, -1 being
        // the last element.
        auto index = signed_integer(entry(op.pkValues, "index"));
        if (!index) return std::unexpected(DbError::invalid_input("list edit: index required"));
        return "LSET " + key + " " + std::to_string(*index) + " " + value;
    }
    if (type == "set-add") return "SADD " + key + " " + value;
    if (type == "set-rem") return "SREM " + key + " " + value;
    // The score is read from "set" beside the value, not from pkValues like a hash field or list
    // index.
    if (type == "zset-add") return "ZADD " + key + " " + score_text(entry(op.set, "score")) + " " + value;
    if (type == "zset-rem") return "ZREM " + key + " " + value;
    if (type == "ttl") {
        auto seconds = signed_integer(entry(op.set, "seconds"));
        // 60 gives EXPIRE with 60, and 0 is still an EXPIRE. A missing, negative or non-integer
        // value gives PERSIST, which removes the expiry.
        if (seconds && *seconds >= 0) return "EXPIRE " + key + " " + std::to_string(*seconds);
        return "PERSIST " + key;
    }
    if (type == "json") return "JSON.SET " + key + " " + text_or(entry(op.pkValues, "path"), "$") + " " + value;
    // The star lets Redis choose the entry id; the entry has one field, named value.
    if (type == "stream-add") return "XADD " + key + " * value " + value;
    return std::unexpected(DbError::invalid_input("unsupported redis edit type: " + type));
}

}  // namespace

std::expected<std::vector<PreviewStatement>, DbError> redis_preview(const std::vector<EditOp>& ops) {
    if (auto refused = refuse_inserts_and_deletes(ops, "Redis"); !refused)
        return std::unexpected(std::move(refused.error()));
    std::vector<PreviewStatement> out;
    for (const auto& op : ops) {
        auto command = command_of(op);
        if (!command) return std::unexpected(std::move(command.error()));
        // No parameters, because the values already stand in the text.
        out.push_back({std::move(*command), {}});
    }
    return out;
}

std::expected<EditResult, DbError> apply_redis_edits(const std::vector<EditOp>& ops, const RedisEditRunner& run) {
    if (auto refused = refuse_inserts_and_deletes(ops, "Redis"); !refused)
        return std::unexpected(std::move(refused.error()));
    EditResult result{EditStrategy::redis_type, {}, 0};
    for (std::size_t i = 0; i < ops.size(); ++i) {
        // Ops run in order, and a failure does not stop the later ones or undo the earlier ones.
        // Its outcome holds 0 rows and the error text, and the total stays as it was.
        auto count = run(ops[i]);
        if (count) {
            result.outcomes.push_back({i, *count, std::nullopt});
            result.totalRowsAffected += *count;
        } else {
            result.outcomes.push_back({i, 0, count.error().describe()});
        }
    }
    return result;
}

std::expected<EditResult, DbError> apply_redis_edits(driver::RedisClient& client, const std::vector<EditOp>& ops) {
    // The lambda holds the client by reference, so it must not outlive this call.
    return apply_redis_edits(ops, [&client](const EditOp& op) { return redis_browser::apply_redis_edit(client, op); });
}

}  // namespace kestrova::db::edit
