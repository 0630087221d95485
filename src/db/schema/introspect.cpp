/*
 * Picks the engine reader that matches the type held by a handle and runs it on the blocking pool,
 * so the awaiting coroutine does not block a thread. introspect_schema deals with MongoDB and
 * Redis itself and passes the rest to introspect_sql, which tries the three SQL pools in turn. The
 * SQL paths meet in read_pooled, which borrows one connection and calls that engine's read.
 * Failures come back as the error side of the result.
 */
#include "db/schema/introspect.hpp"

#include "db/driver/mongo_module.hpp"
#include "db/driver/mysql.hpp"
#include "db/driver/postgres.hpp"
#include "db/driver/sqlite.hpp"
#include "db/schema/readers.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::db::introspect {

namespace {

using Result = std::expected<DbSchema, DbError>;

// Runs `read` on one connection of the pool; `prefix` names the first step,
// which a pool without a free connection fails.
template <class Pool, class Read>
Task<Result> read_pooled(std::shared_ptr<Pool> pool, std::string prefix, Read read) {
    // The job owns its share of the pool, so the pool lives as long as the read does. Being
    // noexcept, it must report failure through Result: an exception leaving it would call
    // std::terminate.
    auto job = [pool = std::move(pool), prefix = std::move(prefix), read]() noexcept {
        // A local of the job, so the connection stays borrowed until read has built its result.
        auto lease = pool->lease();
        if (!lease) return Result(std::unexpected(DbError::driver(prefix + lease.error().text)));
        return Result(read(lease->get()));
    };
    co_return co_await util::run_blocking(std::move(job));
}

}  // namespace

namespace sql_sqlite {
Task<Result> introspect(std::shared_ptr<driver::SqlitePool> pool) {
    return read_pooled(std::move(pool), "sqlite_master: ", [](sqlite3* db) { return read(db); });
}
}  // namespace sql_sqlite

namespace sql_pg {
Task<Result> introspect(std::shared_ptr<driver::PostgresPool> pool) {
    return read_pooled(std::move(pool), "pg schemas: ", [](pg_conn* conn) { return read(conn); });
}
}  // namespace sql_pg

namespace sql_mysql {
Task<Result> introspect(std::shared_ptr<driver::MySqlPool> pool) {
    return read_pooled(std::move(pool), "mysql schemas: ", [](st_mysql* conn) { return read(conn); });
}
}  // namespace sql_mysql

namespace mongo {
Task<Result> introspect(std::shared_ptr<driver::MongoClient> client) {
    auto job = [client = std::move(client)]() noexcept { return driver::mongo_module().read_schema(*client); };
    co_return co_await util::run_blocking(std::move(job));
}
}  // namespace mongo

Task<Result> introspect_sql(const DbHandle& handle) {
    if (auto* pg = std::get_if<std::shared_ptr<driver::PostgresPool>>(&handle)) {
        // The handle is const, so its pointer is copied, not moved out.
        auto pool = *pg;
        co_return co_await sql_pg::introspect(std::move(pool));
    }
    if (auto* my = std::get_if<std::shared_ptr<driver::MySqlPool>>(&handle)) {
        auto pool = *my;
        co_return co_await sql_mysql::introspect(std::move(pool));
    }
    if (auto* lite = std::get_if<std::shared_ptr<driver::SqlitePool>>(&handle)) {
        auto pool = *lite;
        co_return co_await sql_sqlite::introspect(std::move(pool));
    }
    co_return std::unexpected(DbError::invalid_input("introspect_sql called on non-SQL driver"));
}

Task<Result> introspect_schema(const DbHandle& handle) {
    if (auto* mongo_client = std::get_if<std::shared_ptr<driver::MongoClient>>(&handle)) {
        auto client = *mongo_client;
        co_return co_await mongo::introspect(std::move(client));
    }
    // Answered here because introspect_sql would reject a Redis handle as invalid input.
    if (std::holds_alternative<std::shared_ptr<driver::RedisClient>>(handle)) co_return DbSchema{};
    co_return co_await introspect_sql(handle);
}

}  // namespace kestrova::db::introspect
