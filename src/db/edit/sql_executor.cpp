#include "db/edit/sql_executor.hpp"

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "db/driver/mysql.hpp"
#include "db/driver/postgres.hpp"
#include "db/driver/sqlite.hpp"

namespace kestrova::db::edit {

namespace {

using driver::SqlParam;
using driver::SqlTransaction;

std::string_view engine_word(DbDriver driver) {
    switch (driver) {
    case DbDriver::postgres: return "postgres";
    case DbDriver::sqlite: return "sqlite";
    default: return "mysql";
    }
}

SqlParam bind_postgres(const nlohmann::ordered_json& v) {
    using T = SqlParam::Type;
    if (v.is_null()) return {T::null, {}};
    if (v.is_boolean()) return {T::boolean, v.get<bool>() ? "t" : "f"};
    // An integer beyond the signed range goes as text and meets the column's own check.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
        return {T::text, v.dump()};
    if (v.is_number_integer()) return {T::int64, v.dump()};
    if (v.is_number_float()) return {T::float64, v.dump()};
    if (v.is_string()) return {T::text, v.get<std::string>()};
    return {T::jsonb, v.dump()};
}

SqlParam bind_as_text(const nlohmann::ordered_json& v) {
    using T = SqlParam::Type;
    if (v.is_null()) return {T::null, {}};
    if (v.is_boolean()) return {T::text, v.get<bool>() ? "1" : "0"};
    if (v.is_string()) return {T::text, v.get<std::string>()};
    return {T::text, v.dump()};
}

std::vector<SqlParam> bound(DbDriver driver, const std::vector<record::RawJson>& params) {
    std::vector<SqlParam> out;
    for (const auto& p : params)
        out.push_back(driver == DbDriver::postgres ? bind_postgres(p.get()) : bind_as_text(p.get()));
    return out;
}

std::expected<std::unique_ptr<SqlTransaction>, std::string> begin_on(const DbHandle& handle) {
    return std::visit(
        [](const auto& pool) -> std::expected<std::unique_ptr<SqlTransaction>, std::string> {
            using P = typename std::decay_t<decltype(pool)>::element_type;
            if constexpr (std::is_same_v<P, driver::PostgresPool> || std::is_same_v<P, driver::MySqlPool> ||
                          std::is_same_v<P, driver::SqlitePool>)
                return pool->begin();
            else
                return std::unexpected(std::string("not an SQL engine"));
        },
        handle);
}

bool is_sql(DbDriver driver) { return driver != DbDriver::mongo && driver != DbDriver::redis; }

struct CatalogQueries {
    std::string_view schemas;
    std::string_view keys;  // schema, table, column in key order
};

CatalogQueries catalog_queries(DbDriver driver) {
    switch (driver) {
    case DbDriver::postgres:
        return {"SELECT nspname FROM pg_namespace WHERE nspname NOT LIKE 'pg\\_%' AND nspname <> 'information_schema'",
                "SELECT n.nspname, c.relname, a.attname FROM pg_index i "
                "JOIN pg_class c ON c.oid = i.indrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
                "JOIN LATERAL unnest(i.indkey) WITH ORDINALITY AS k(attnum, ord) ON true "
                "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = k.attnum "
                "WHERE i.indisprimary ORDER BY n.nspname, c.relname, k.ord"};
    case DbDriver::sqlite:
        return {"SELECT 'main'",
                "SELECT 'main', m.name, p.name FROM sqlite_master m JOIN pragma_table_info(m.name) p "
                "WHERE m.type = 'table' AND p.pk > 0 ORDER BY m.name, p.pk"};
    default:
        return {
            "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME NOT IN "
            "('information_schema', 'mysql', 'performance_schema', 'sys')",
            "SELECT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE "
            "WHERE CONSTRAINT_NAME = 'PRIMARY' ORDER BY TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION"};
    }
}

// Without a key the op names one row only: anything else is refused.
std::optional<std::string> single_row_fault(const EditOp& op, SqlStrategies strategies, std::uint64_t matched) {
    if (op.kind == settings::EditKind::insert) return std::nullopt;
    const auto strategy = op.kind == settings::EditKind::update ? strategies.update : strategies.remove;
    if (strategy == EditStrategy::primary_key || matched == 1) return std::nullopt;
    return "the row of a table without a primary key must match exactly once, the statement matched " +
           std::to_string(matched) + " rows";
}

}  // namespace

DbDriver engine_code(const DbHandle& handle) {
    constexpr DbDriver codes[] = {DbDriver::postgres, DbDriver::mysql, DbDriver::sqlite, DbDriver::mongo,
                                  DbDriver::redis};
    return codes[handle.index()];
}

std::expected<KeyCatalog, DbError> read_key_catalog(const DbHandle& handle) {
    const auto driver = engine_code(handle);
    if (!is_sql(driver)) return KeyCatalog{};
    const std::string word(engine_word(driver));
    auto fail = [&](const std::string& text) { return std::unexpected(DbError::driver(word + " keys: " + text)); };
    auto transaction = begin_on(handle);
    if (!transaction) return fail(transaction.error());
    const auto queries = catalog_queries(driver);
    auto schemas = (*transaction)->query(queries.schemas);
    if (!schemas) return fail(schemas.error());
    auto keys = (*transaction)->query(queries.keys);
    if (!keys) return fail(keys.error());
    KeyCatalog catalog;
    for (const auto& row : *schemas)
        if (row.size() == 1 && row[0]) catalog[*row[0]];
    for (const auto& row : *keys)
        if (row.size() == 3 && row[0] && row[1] && row[2]) catalog[*row[0]][*row[1]].push_back(*row[2]);
    return catalog;
}

std::expected<EditResult, DbError> execute_edit_statements(const DbHandle& handle, const KeyCatalog& catalog,
                                                           std::string_view table, const std::vector<EditOp>& ops) {
    const auto driver = engine_code(handle);
    const auto keys = primary_key_columns(catalog, table).value_or(std::vector<std::string>{});
    const auto strategies = choose_sql_strategies(keys, driver);
    if (!is_sql(driver)) return std::unexpected(DbError::invalid_input("execute_sql called on NoSQL driver"));
    const std::string word(engine_word(driver));

    auto transaction = begin_on(handle);
    if (!transaction) return std::unexpected(DbError::driver(word + " begin: " + transaction.error()));
    EditResult result{strategies.update, {}, 0};
    result.outcomes.reserve(ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
        auto built = build_statement(driver, table, ops[i], strategies, keys);
        if (!built) return std::unexpected(std::move(built.error()));
        const auto params = bound(driver, built->params);
        auto count = (*transaction)->execute(built->sql, params);
        std::optional<std::string> fault;
        if (!count)
            fault = count.error();
        else
            fault = single_row_fault(ops[i], strategies, count->matched);
        if (fault) {
            // Nothing of the request stays, so nothing counts as changed.
            result.outcomes.push_back({i, 0, DbError::driver(word + " update: " + *fault).display()});
            result.totalRowsAffected = 0;
            (void)(*transaction)->rollback();
            return result;
        }
        result.outcomes.push_back({i, count->affected, std::nullopt});
        result.totalRowsAffected += count->affected;
    }
    if (auto committed = (*transaction)->commit(); !committed)
        return std::unexpected(DbError::driver(word + " commit: " + committed.error()));
    return result;
}

}  // namespace kestrova::db::edit
