/*
 * Forwards PostgreSQL work to a module loaded at run time: connecting loads it and publishes its
 * address in one process-wide pointer, which the select functions then read to reach the driver,
 * copying results into plain rows where asked.
 */
#include "db/driver/postgres.hpp"

#include <atomic>

#include "db/driver/postgres_module.hpp"

namespace kestrova::db::driver {

namespace {

// Set by the first pool made; the module stays loaded for the process.
std::atomic<const PostgresModule*> loaded{nullptr};

}  // namespace

// Needs an earlier connect that got as far as loading the module, since the pointer is null until
// then and is dereferenced unchecked. The acquire load pairs with the release store in connect.
const PostgresModule& postgres_module() { return *loaded.load(std::memory_order_acquire); }

std::expected<std::shared_ptr<PostgresPool>, DbError> PostgresPool::connect(const ConnectTarget& target) {
    auto module = platform::load_module<PostgresModule>();
    if (!module) return std::unexpected(DbError::driver("postgres connect: " + module.error().message()));
    // Stored before the connection attempt, so the module stays reachable even when that attempt
    // fails.
    loaded.store(*module, std::memory_order_release);
    return (*module)->connect(target);
}

std::expected<PgResultRows, DbError> select_result_on(pg_conn* conn, std::string_view sql,
                                                      const std::vector<Param>& params) {
    return postgres_module().select_result_on(conn, sql, params);
}

// Copies names and cells into owned strings, because the result ends on return. With no rows the
// columns are still filled.
std::expected<Rows, DbError> select_on(pg_conn* conn, std::string_view sql, const std::vector<Param>& params) {
    auto result = select_result_on(conn, sql, params);
    if (!result) return std::unexpected(std::move(result.error()));
    Rows rows;
    const int fields = result->column_count();
    for (int c = 0; c < fields; ++c)
        rows.columns.push_back(Column{std::string(result->column_name(c)), result->column_type(c)});
    const int count = result->row_count();
    rows.rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
        auto& row = rows.rows.emplace_back();
        row.reserve(static_cast<std::size_t>(fields));
        for (int c = 0; c < fields; ++c) {
            if (auto value = result->value(r, c))
                row.emplace_back(std::string(*value));
            else
                row.emplace_back(std::monostate{});
        }
    }
    return rows;
}

}  // namespace kestrova::db::driver
