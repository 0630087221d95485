/*
 * Serves two requests on a Redis connection: reading one key's value and deleting one key. Both
 * check their query first, then look up the connection's session, lock its handle, take the Redis
 * client out of it and run the client call on the blocking pool. The deletion also passes the safe
 * mode before it reaches the lock. Each step that fails ends the request with its own response, so
 * later steps can rely on the earlier results.
 */
#include "routes/db/redis_routes.hpp"

#include <charconv>
#include <variant>

#include "db/driver/redis.hpp"
#include "db/edit/confirm_tokens.hpp"
#include "db/manager.hpp"
#include "db/redis_browser/value_reader.hpp"
#include "record/api.hpp"
#include "routes/db/answers.hpp"
#include "routes/db/data.hpp"
#include "routes/query_params.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::db {

namespace {

using kestrova::db::DbError;
using kestrova::db::driver::RedisClient;
using settings::DatabaseSafeMode;

constexpr std::string_view strict_reason = "Strict mode: writes require confirmation";

// A decimal signed 64-bit number with an optional sign, as the query reader takes it.
std::expected<std::optional<std::int64_t>, http::Response> integer_param(const QueryRecord& query,
                                                                         std::string_view key) {
    // Three outcomes: a key left out gives nullopt, a valid number gives its value, and bad text
    // gives a finished rejection that the caller returns as it is.
    auto text = query.text(key);
    if (!text) return std::nullopt;
    if (text->empty()) return std::unexpected(query_rejection("cannot parse integer from empty string"));
    std::string_view digits = *text;
    // from_chars accepts a minus sign but no plus sign, so a leading plus is dropped here: "+20"
    // is parsed as "20".
    if (digits.front() == '+') digits.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check refuses trailing text: "12x" stops at the x and is rejected although 12 was
    // parsed. A lone "+" leaves nothing to parse and is rejected here too.
    if (digits.empty() || error == std::errc::invalid_argument || end != digits.data() + digits.size())
        return std::unexpected(query_rejection("invalid digit found in string"));
    // Reached only when all the text was digits, since from_chars moves past the whole number even
    // if it does not fit: "9223372036854775808" is one above the largest value and ends here.
    if (error == std::errc::result_out_of_range)
        return std::unexpected(query_rejection("number too large to fit in target type"));
    return value;
}

// The session's Redis client under its locked handle, or the error of its state.
std::expected<std::shared_ptr<RedisClient>, DbError> redis_client(const kestrova::db::DbSession::Handle& handle,
                                                                  std::string_view other_engine_text) {
    // An empty handle means that the session was closed before this request got the lock. It has
    // to be ruled out before the handle is dereferenced below.
    if (!handle) return std::unexpected(DbError::driver("connection already closed"));
    // The handle is a variant over the engines. The shared pointer is copied out, so the caller
    // holds its own reference to the client.
    if (auto* client = std::get_if<std::shared_ptr<RedisClient>>(&*handle)) return *client;
    return std::unexpected(DbError::invalid_input(std::string(other_engine_text)));
}

// The connection's own safe mode, else the settings' default.
Task<DatabaseSafeMode> saved_safe_mode(const DbContext& ctx, const std::string& id) {
    // The read access ends with this coroutine, so the settings are not held while the caller
    // waits for the session's lock.
    auto doc = co_await ctx.settings->read();
    for (const auto& connection : doc->databaseConnections)
        if (connection.id == id) co_return connection.safeMode.value_or(doc->databaseSafeModeDefault);
    co_return doc->databaseSafeModeDefault;
}

// Strict mode: the first request gets a token to repeat it with; a repeat
// with a token that is unknown, used, too old or issued for another key is refused.
std::optional<http::Response> confirmation_answer(const RedisContext& ctx, const std::string& id,
                                                  const std::string& key, const std::optional<std::string>& token) {
    // The token is tied to this exact text. The prefix keeps it apart from tokens for table edits,
    // which come from the same store, and the id and key stop a token issued for key "a" from
    // deleting key "b".
    const std::string binding = "redis-delete\n" + id + "\n" + key;
    if (token) {
        // nullopt tells the caller to go ahead with the deletion; every other path returns the
        // response to send.
        if (ctx.confirmations->redeem(*token, binding)) return std::nullopt;
        SafeModeRejection rejection{"invalid or expired confirmation token", "rejected", std::nullopt};
        return http::json_text(403, record::to_json_text(rejection));
    }
    // 409 carries a new token, and the client confirms by sending the same request again with it
    // as confirmToken.
    ConfirmationRequired required{"requires-confirmation",
                                  ctx.confirmations->issue(binding),
                                  {std::string(strict_reason)},
                                  std::nullopt,
                                  DatabaseSafeMode::strict};
    return http::json_text(409, record::to_json_text(required));
}

}  // namespace

Task<http::Response> get_redis_value(const RedisContext& ctx, http::Request& req) {
    auto query = QueryRecord::read(req.query, {"key", "limit", "offset"});
    if (!query) co_return std::move(query.error());
    auto key = query->required_text("key");
    if (!key) co_return std::move(key.error());
    auto limit = integer_param(*query, "limit");
    if (!limit) co_return std::move(limit.error());
    auto offset = integer_param(*query, "offset");
    if (!offset) co_return std::move(offset.error());

    auto session = co_await session_for_connection(ctx.db, connection_id(req));
    if (!session) co_return std::move(session.error());
    ctx.db.manager->touch_session(**session);
    auto handle = co_await (*session)->lock_handle();
    auto client = redis_client(handle, "redis/value is redis-only");
    if (!client) co_return db_error_response(std::move(client.error()));
    // Both numbers may be absent here; the window to read is worked out from them in one place.
    const auto window = kestrova::db::redis_browser::effective_window(*limit, *offset);
    // The client call blocks its thread, so it runs on the blocking pool. The lambda borrows the
    // client, key and window from this coroutine, which waits for it, and the locked handle is
    // held until the answer is built.
    auto value = co_await util::run_blocking(
        [&]() noexcept { return kestrova::db::redis_browser::read_value(**client, *key, window); });
    if (!value) co_return db_error_response(std::move(value.error()));
    co_return http::json_text(200, std::move(*value));
}

Task<http::Response> delete_redis_key(const RedisContext& ctx, http::Request& req) {
    auto query = QueryRecord::read(req.query, {"key", "confirmToken"});
    if (!query) co_return std::move(query.error());
    auto key = query->required_text("key");
    if (!key) co_return std::move(key.error());

    const std::string id = connection_id(req);
    auto session = co_await session_for_connection(ctx.db, id);
    if (!session) co_return std::move(session.error());
    ctx.db.manager->touch_session(**session);
    // The mode is read anew for each deletion, so a change in the settings counts from the next
    // request on.
    const DatabaseSafeMode mode = co_await saved_safe_mode(ctx.db, id);
    if (mode == DatabaseSafeMode::read_only)
        co_return http::error(403, "connection is in read-only Safe Mode; DEL is blocked");
    // A confirmToken matters only in this mode; in the others it is accepted in the query and not
    // looked at. The token is redeemed before the key is deleted, so a repeat after a failed DEL
    // needs a new one.
    if (mode == DatabaseSafeMode::strict) {
        if (auto answer = confirmation_answer(ctx, id, *key, query->text("confirmToken"))) co_return std::move(*answer);
    }

    auto handle = co_await (*session)->lock_handle();
    auto client = redis_client(handle, "redis/value DELETE is redis-only");
    if (!client) co_return db_error_response(std::move(client.error()));
    auto deleted = co_await util::run_blocking(
        [&]() noexcept { return kestrova::db::redis_browser::delete_key(**client, *key); });
    if (!deleted) co_return db_error_response(std::move(deleted.error()));
    // The key is moved only now, after the blocking call that borrowed it has ended.
    co_return http::json_text(200, record::to_json_text(RedisKeyDeleted{*deleted, std::move(*key)}));
}

}  // namespace kestrova::routes::db
