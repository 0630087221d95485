/*
 * Picks the engine by the type of client the handle holds and awaits its run; `handle` is taken by
 * value, so the coroutine's own copy keeps the pool or client alive until the engine has answered.
 */
#include "db/query/run_query.hpp"

#include "db/query/mongo.hpp"
#include "db/query/redis.hpp"

namespace kestrova::db::query {

Task<std::expected<std::vector<ResultSet>, DbError>> run_query(DbHandle handle, std::optional<std::string> database,
                                                               std::string_view text, const sql::Params& params,
                                                               util::CancellationToken token,
                                                               sql::ResultLimits limits) {
    if (auto* pg = std::get_if<std::shared_ptr<driver::PostgresPool>>(&handle))
        co_return co_await sql::run_postgres(*pg, text, params, std::move(token), limits);
    if (auto* my = std::get_if<std::shared_ptr<driver::MySqlPool>>(&handle))
        co_return co_await sql::run_mysql(*my, text, params, std::move(token), limits);
    if (auto* lite = std::get_if<std::shared_ptr<driver::SqlitePool>>(&handle))
        co_return co_await sql::run_sqlite(*lite, text, params, std::move(token), limits);
    if (auto* mongo = std::get_if<std::shared_ptr<driver::MongoClient>>(&handle))
        co_return co_await mongo::run_mongo(*mongo, database, text, std::move(token));
    // With the other four ruled out, std::get takes the remaining client. A handle type added
    // later would throw std::bad_variant_access here until it gets a branch above.
    auto& redis = std::get<std::shared_ptr<driver::RedisClient>>(handle);
    co_return co_await redis::run_redis(redis, text, std::move(token));
}

}  // namespace kestrova::db::query
