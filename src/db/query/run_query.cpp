#include "db/query/run_query.hpp"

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
    // MERGE: the MongoDB and Redis engines plug in here:
    //   mongo::run_mongo(client, database, text, token) and redis::run_redis(client, text, token).
    (void)database;
    co_return std::unexpected(DbError::not_implemented());
}

}  // namespace kestrova::db::query
