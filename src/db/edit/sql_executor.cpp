/*
 * Reads a table's key columns and runs a request's edits against the engine behind a handle. The
 * keys from read_table_keys are meant to be passed to execute_edit_statements, where they decide
 * how rows are found. That function rebuilds each statement with the SQL builder, converts its
 * JSON values to driver parameters and runs it in one transaction. It checks the matched rows
 * before going on, and commits after the last op. Handle access goes through std::visit, with
 * compile-time branches for pools that lack an SQL operation.
 */
#include "db/edit/sql_executor.hpp"

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "db/browse/identifier_quote.hpp"
#include "db/driver/mysql.hpp"
#include "db/driver/postgres.hpp"
#include "db/driver/sqlite.hpp"
#include "db/edit_op.hpp"

namespace kestrova::db::edit {

namespace {

using driver::SqlParam;
using driver::SqlTransaction;

// The word opens the error messages. The default serves MySQL and MariaDB alike.
std::string_view engine_word(DbDriver driver) {
    switch (driver) {
    case DbDriver::postgres: return "postgres";
    case DbDriver::sqlite: return "sqlite";
    default: return "mysql";
    }
}

// Picks the parameter type from the JSON type. The order of tests matters: the library also counts
// unsigned numbers as integers, so the range test must precede the int64 line. 9223372036854775807
// still goes as int64, one more goes as text.
SqlParam bind_postgres(const nlohmann::ordered_json& v) {
    using T = SqlParam::Type;
    if (v.is_null()) return {T::null, {}};
    if (v.is_boolean()) return {T::boolean, v.get<bool>() ? "t" : "f"};
    // An integer beyond the signed range goes as text and meets the column's own check.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
        return {T::text, v.dump()};
    if (v.is_number_integer()) return {T::int64, v.dump()};
    if (v.is_number_float()) return {T::float64, v.dump()};
    // Takes the string itself, because dump would add JSON quotes and escapes to the stored value.
    if (v.is_string()) return {T::text, v.get<std::string>()};
    // Arrays and objects are what remains here, and they travel as their JSON text.
    return {T::jsonb, v.dump()};
}

// Used for MySQL and SQLite. Everything but null is sent as text: true becomes "1", 1.5 becomes
// "1.5", and an array or object becomes its JSON text.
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

std::expected<std::unique_ptr<SqlTransaction>, DbError> begin_on(const DbHandle& handle) {
    return std::visit(
        [](const auto& pool) -> std::expected<std::unique_ptr<SqlTransaction>, DbError> {
            using P = typename std::decay_t<decltype(pool)>::element_type;
            // The test is made at compile time, so pool->begin() is not instantiated for the other
            // pool types, which then need no such member.
            if constexpr (std::is_same_v<P, driver::PostgresPool> || std::is_same_v<P, driver::MySqlPool> ||
                          std::is_same_v<P, driver::SqlitePool>)
                return pool->begin();
            else
                return std::unexpected(DbError::driver("not an SQL engine"));
        },
        handle);
}

bool is_sql(DbDriver driver) { return driver != DbDriver::mongo && driver != DbDriver::redis; }

struct KeyQuery {
    std::string sql;
    std::vector<driver::Param> params;
};

// The key columns (one per row, in key order) of the table the statements
// name: PostgreSQL resolves the same quoted reference, MySQL the same
// database, SQLite the same search of its databases.
KeyQuery key_query(DbDriver driver, std::string_view table) {
    // The parts are bound as plain values in the MySQL and SQLite queries, so they stay unquoted.
    // PostgreSQL's to_regclass parses a name instead and gets the quoted form; it yields NULL for
    // an unknown table, hence no rows.
    const auto name = browse::split_table_name(table);
    switch (driver) {
    case DbDriver::postgres:
        return {
            "SELECT a.attname FROM pg_index i "
            "JOIN LATERAL unnest(i.indkey) WITH ORDINALITY AS k(attnum, ord) ON true "
            "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum "
            "WHERE i.indisprimary AND i.indrelid = to_regclass($1) ORDER BY k.ord",
            {browse::quote_qualified(driver, table)}};
    case DbDriver::sqlite:
        // SQLite's pk column is 0 outside the key and otherwise the 1-based place in it, so it
        // serves as both filter and order.
        if (name.schema)
            return {"SELECT name FROM pragma_table_info(?, ?) WHERE pk > 0 ORDER BY pk", {name.table, *name.schema}};
        return {"SELECT name FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk", {name.table}};
    default: {
        constexpr std::string_view head =
            "SELECT COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE CONSTRAINT_NAME = 'PRIMARY' "
            "AND TABLE_NAME = ? AND TABLE_SCHEMA = ";
        constexpr std::string_view order = " ORDER BY ORDINAL_POSITION";
        // The table is bound first because its "?" stands before the schema's in the shared head.
        if (name.schema) return {std::string(head) + "?" + std::string(order), {name.table, *name.schema}};
        return {std::string(head) + "DATABASE()" + std::string(order), {name.table}};
    }
    }
}

// Without a key the op names one row only: anything else is refused.
std::optional<std::string> single_row_fault(const EditOp& op, SqlStrategies strategies, std::uint64_t matched) {
    // An insert looks for no existing row, so its matched count is not judged.
    if (op.kind == EditKind::insert) return std::nullopt;
    const auto strategy = op.kind == EditKind::update ? strategies.update : strategies.remove;
    // With a key any count passes, even 0. Without one, 0 means the row was not found as described
    // and 2 means it was ambiguous; both give a message, and the caller rolls back.
    if (strategy == EditStrategy::primary_key || matched == 1) return std::nullopt;
    return "the row of a table without a primary key must match exactly once, the statement matched " +
           std::to_string(matched) + " rows";
}

std::expected<driver::Rows, DbError> select_on(const DbHandle& handle, const KeyQuery& query) {
    return std::visit(
        [&](const auto& pool) -> std::expected<driver::Rows, DbError> {
            // A pool without a fitting select yields an empty result, not an error, so a handle of
            // that sort reads as a table without keys.
            if constexpr (requires { pool->select(query.sql, query.params); })
                return pool->select(query.sql, query.params);
            else
                return driver::Rows{};
        },
        handle);
}

// SQLite fails a question about a database it has not attached: no such
// database holds the table.
std::expected<bool, DbError> names_unknown_database(const DbHandle& handle, DbDriver driver, std::string_view table) {
    const auto name = browse::split_table_name(table);
    if (driver != DbDriver::sqlite || !name.schema) return false;
    auto attached = select_on(handle, {"SELECT 1 FROM pragma_database_list WHERE name = ?", {*name.schema}});
    if (!attached) return std::unexpected(std::move(attached.error()));
    return attached->rows.empty();
}

}  // namespace

DbDriver engine_code(const DbHandle& handle) {
    // Indexed by the handle's active alternative, so this order must follow the order of types in
    // DbHandle. A change to one needs the same change to the other.
    constexpr DbDriver codes[] = {DbDriver::postgres, DbDriver::mysql, DbDriver::sqlite, DbDriver::mongo,
                                  DbDriver::redis};
    return codes[handle.index()];
}

std::expected<std::vector<std::string>, DbError> read_table_keys(const DbHandle& handle, std::string_view table) {
    const auto driver = engine_code(handle);
    auto fail = [&](const DbError& error) {
        return std::unexpected(DbError::driver(std::string(engine_word(driver)) + " keys: " + error.text));
    };
    // Asked before the key query, which would fail for such a name. The caller gets an empty key
    // list instead of an error.
    auto unknown = names_unknown_database(handle, driver, table);
    if (!unknown) return fail(unknown.error());
    if (*unknown) return std::vector<std::string>{};
    auto rows = select_on(handle, key_query(driver, table));
    if (!rows) return fail(rows.error());
    std::vector<std::string> keys;
    for (const auto& row : rows->rows)
        if (const auto* column = row.empty() ? nullptr : std::get_if<std::string>(&row.front()))
            keys.push_back(*column);
    return keys;
}

std::expected<EditResult, DbError> execute_edit_statements(const DbHandle& handle, const std::vector<std::string>& keys,
                                                           std::string_view table, const std::vector<EditOp>& ops) {
    const auto driver = engine_code(handle);
    // Chosen once for the request from the given keys. They should be the ones the preview used,
    // or the statements will differ from it.
    const auto strategies = choose_sql_strategies(keys, driver);
    if (!is_sql(driver)) return std::unexpected(DbError::invalid_input("execute_sql called on NoSQL driver"));
    const std::string word(engine_word(driver));

    auto transaction = begin_on(handle);
    if (!transaction) return std::unexpected(DbError::driver(word + " begin: " + transaction.error().text));
    EditResult result{strategies.update, {}, 0};
    result.outcomes.reserve(ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
        auto built = build_statement(driver, table, ops[i], strategies, keys);
        if (!built) return std::unexpected(std::move(built.error()));
        // Keeps the builder's order, on which the placeholders depend.
        const auto params = bound(driver, built->params);
        auto count = (*transaction)->execute(built->sql, params);
        std::optional<std::string> fault;
        if (!count)
            fault = std::move(count.error().text);
        else
            fault = single_row_fault(ops[i], strategies, count->matched);
        if (fault) {
            // Nothing of the request stays, so nothing counts as changed.
            result.outcomes.push_back({i, 0, DbError::driver(word + " update: " + *fault).display()});
            result.totalRowsAffected = 0;
            (void)(*transaction)->rollback();
            return result;
        }
        // The index ties the outcome to its op in the request.
        result.outcomes.push_back({i, count->affected, std::nullopt});
        result.totalRowsAffected += count->affected;
    }
    // Success is reported after the commit alone; if it fails, the collected outcomes are dropped
    // and the request gets the error.
    if (auto committed = (*transaction)->commit(); !committed)
        return std::unexpected(DbError::driver(word + " commit: " + committed.error().text));
    return result;
}

}  // namespace kestrova::db::edit
