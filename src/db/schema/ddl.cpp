/*
 * Produces the definition text of one table, by a route chosen from the pool type in the handle.
 * table_ddl splits the reference, then calls pg_ddl for PostgreSQL or hands a reader to run_pooled
 * for MySQL and SQLite. pg_ddl loads the schema description, picks the schema that holds the table
 * and lets build_table_ddl compose the text. The other two readers ask the database for a ready
 * text and add terminators. Their queries run on the blocking pool, in a job that holds its lease
 * until the rows are read.
 */
#include "db/schema/ddl.hpp"

#include <optional>

#include "db/driver/mysql.hpp"
#include "db/driver/postgres.hpp"
#include "db/driver/sqlite.hpp"
#include "db/schema/catalog_rows.hpp"
#include "db/schema/introspect.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::db::introspect {

namespace {

using Text = std::expected<std::string, DbError>;

struct TableReference {
    std::optional<std::string> qualifier;
    std::string name;
};

// Splits at the first dot only: "a.b.c" gives the qualifier "a" and the name "b.c", and ".t" gives
// an empty qualifier, which still counts as present.
TableReference split_reference(std::string_view reference) {
    const auto dot = reference.find('.');
    if (dot == std::string_view::npos) return {std::nullopt, std::string(reference)};
    return {std::string(reference.substr(0, dot)), std::string(reference.substr(dot + 1))};
}

// A quote inside the name is doubled, so the name can't end the quoted part early: a"b in double
// quotes becomes "a""b".
std::string quoted_with(std::string_view name, char quote) {
    std::string out(1, quote);
    for (char c : name) {
        if (c == quote) out.push_back(quote);
        out.push_back(c);
    }
    out.push_back(quote);
    return out;
}

std::string pg_ident(std::string_view name) { return quoted_with(name, '"'); }

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + items[i];
    return out;
}

// PostgreSQL ---------------------------------------------------------------

constexpr const char* search_path_sql = "SELECT unnest(current_schemas(false))::text AS name";

// current_schemas(false) leaves out implicitly searched schemas such as pg_catalog. The order of
// the names matters, because pg_ddl tries them in that order.
Task<std::expected<std::vector<std::string>, DbError>> search_path(std::shared_ptr<driver::PostgresPool> pool) {
    auto job = [pool = std::move(pool)]() noexcept -> std::expected<std::vector<std::string>, DbError> {
        auto lease = pool->lease();
        if (!lease) return std::unexpected(DbError::driver("pg search_path: " + lease.error().text));
        auto rows = query_pg(lease->get(), search_path_sql, {});
        if (!rows) return std::unexpected(DbError::driver("pg search_path: " + rows.error().text));
        std::vector<std::string> names;
        for (std::size_t r = 0; r < rows->rows.size(); ++r)
            if (auto name = CatalogRow(*rows, r).text("name")) names.push_back(std::move(*name));
        return names;
    };
    co_return co_await util::run_blocking(std::move(job));
}

// The schema that holds the table: the qualifier's own, else the first of the
// search path whose tables hold the name (as the server resolves a bare name).
Task<Text> pg_ddl(std::shared_ptr<driver::PostgresPool> pool, std::optional<std::string> qualifier,
                  std::string table_name) {
    const TableReference ref{std::move(qualifier), std::move(table_name)};
    DbHandle handle = pool;
    auto schema = co_await introspect_schema(handle);
    if (!schema) co_return std::unexpected(std::move(schema.error()));
    const auto not_found = DbError::invalid_input("table " + ref.name + " not found");
    std::vector<std::string> candidates;
    // A qualifier is the only candidate, so "app.users" is not looked up in any other schema.
    if (ref.qualifier) {
        candidates.push_back(*ref.qualifier);
    } else {
        auto path = co_await search_path(pool);
        if (!path) co_return std::unexpected(std::move(path.error()));
        candidates = std::move(*path);
    }
    // The first hit wins: with the path app, public and a users table in both, app.users is
    // described. Candidates that the schema description lacks are passed over.
    for (const auto& name : candidates) {
        auto objects = schema->find(name);
        if (objects == schema->end()) continue;
        auto table = objects->second.tables.find(ref.name);
        if (table == objects->second.tables.end()) continue;
        co_return build_table_ddl(name, ref.name, table->second);
    }
    co_return std::unexpected(not_found);
}

// MySQL and MariaDB ------------------------------------------------------------

Text mysql_ddl(st_mysql* conn, const TableReference& ref) {
    // An identifier can't be bound as a statement parameter, so it goes into the SQL text and must
    // be quoted. Qualifier and name are quoted apart, so that the dot between them still
    // separates.
    std::string target = quoted_with(ref.name, '`');
    if (ref.qualifier) target = quoted_with(*ref.qualifier, '`') + "." + target;
    auto rows = query_mysql(conn, "SHOW CREATE TABLE " + target, {});
    if (!rows) return std::unexpected(DbError::driver("mysql show create: " + rows.error().text));
    if (rows->rows.empty()) return std::unexpected(DbError::driver("mysql show create: no rows returned"));
    CatalogRow row(*rows, 0);
    // A view is answered under the label "Create View" instead of "Create Table"; position 1, the
    // second column, is the last resort when neither label gives a text.
    auto text = row.text("Create Table");
    if (!text) text = row.text("Create View");
    if (!text) text = row.text_at(1);
    return text.value_or(std::string()) + ";\n";
}

// SQLite --------------------------------------------------------------------------

Text sqlite_ddl(sqlite3* db, const std::string& name) {
    std::string text;
    auto table = query_sqlite(db, "SELECT sql FROM sqlite_master WHERE type IN ('table','view') AND name = ? LIMIT 1",
                              {name});
    if (!table) return std::unexpected(DbError::driver("sqlite table sql: " + table.error().text));
    // A name that matches nothing adds no text here and is not an error.
    if (!table->rows.empty())
        if (auto sql = CatalogRow(*table, 0).text("sql"); sql && !sql->empty())
            text += "-- Table Definition\n" + *sql + ";\n";
    struct Part {
        const char* sql;
        const char* prefix;
        const char* header;
    };
    // SQLite stores NULL as the sql of indexes it creates itself, for instance for a UNIQUE
    // constraint. The query drops those, so a table with no other index gets no Indices header.
    constexpr Part parts[] = {
        {"SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL ORDER BY name",
         "sqlite index sql: ", "\n-- Indices\n"},
        {"SELECT sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ? AND sql IS NOT NULL ORDER BY name",
         "sqlite trigger sql: ", "\n-- Triggers\n"},
    };
    for (const auto& part : parts) {
        auto rows = query_sqlite(db, part.sql, {name});
        if (!rows) return std::unexpected(DbError::driver(part.prefix + rows.error().text));
        if (rows->rows.empty()) continue;
        text += part.header;
        for (std::size_t r = 0; r < rows->rows.size(); ++r)
            if (auto sql = CatalogRow(*rows, r).text("sql"); sql && !sql->empty()) text += *sql + ";\n";
    }
    return text;
}

template <class Pool, class Read>
Task<Text> run_pooled(std::shared_ptr<Pool> pool, std::string prefix, Read read) {
    // The job is noexcept, so read must report a failure as a value; an exception escaping it
    // would end the process. The lease is released only after read has returned its text.
    auto job = [pool = std::move(pool), prefix = std::move(prefix), read]() noexcept {
        auto lease = pool->lease();
        if (!lease) return Text(std::unexpected(DbError::driver(prefix + lease.error().text)));
        return Text(read(lease->get()));
    };
    co_return co_await util::run_blocking(std::move(job));
}

}  // namespace

std::string build_table_ddl(std::string_view schema, std::string_view table_name, const TableSchema& table) {
    const std::string target = pg_ident(schema) + "." + pg_ident(table_name);
    // Columns, the primary key and the checks are gathered first, so that commas fall only between
    // entries, whichever of them comes last.
    std::vector<std::string> body;
    for (const auto& column : table.columns) {
        // A column id of type integer, not nullable and with default 0, gives "id" integer NOT
        // NULL DEFAULT 0. Only the name is quoted; the type and the default go in as they stand.
        std::string line = "    " + pg_ident(column.name) + " " + column.dataType;
        if (!column.nullable) line += " NOT NULL";
        if (column.defaultValue) line += " DEFAULT " + *column.defaultValue;
        body.push_back(std::move(line));
    }
    if (!table.primaryKeys.empty()) {
        std::vector<std::string> keys;
        for (const auto& key : table.primaryKeys) keys.push_back(pg_ident(key));
        body.push_back("    PRIMARY KEY (" + joined(keys) + ")");
    }
    for (const auto& check : table.checkConstraints)
        body.push_back("    CONSTRAINT " + pg_ident(check.name) + " " + check.expression);

    std::string text = "-- Table Definition\nCREATE TABLE " + target + " (\n";
    for (std::size_t i = 0; i < body.size(); ++i) text += (i == 0 ? "" : ",\n") + body[i];
    text += "\n);\n";
    if (!table.indexes.empty()) {
        text += "\n-- Indices\n";
        for (const auto& index : table.indexes) {
            text += index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
            text += pg_ident(index.name) + " ON " + target;
            // Algorithm and condition count as missing when absent or empty, so no bare USING or
            // WHERE is written.
            if (index.algorithm && !index.algorithm->empty()) text += " USING " + *index.algorithm;
            text += " (" + joined(index.columns) + ")";
            if (!index.includeColumns.empty()) text += " INCLUDE (" + joined(index.includeColumns) + ")";
            if (index.condition && !index.condition->empty()) text += " WHERE " + *index.condition;
            text += ";\n";
        }
    }
    if (!table.triggers.empty()) {
        text += "\n-- Triggers\n";
        for (const auto& trigger : table.triggers)
            text += "CREATE TRIGGER " + trigger.name + " " + trigger.timing + " " + trigger.event + " ON " + target +
                    " " + trigger.statement + ";\n";
    }
    return text;
}

Task<std::expected<std::string, DbError>> table_ddl(const DbHandle& handle, std::string reference) {
    TableReference ref = split_reference(reference);
    if (auto* pg = std::get_if<std::shared_ptr<driver::PostgresPool>>(&handle)) {
        // The copied pointer keeps the pool alive while the coroutine is suspended, whatever
        // happens to the handle meanwhile.
        auto pool = *pg;
        co_return co_await pg_ddl(std::move(pool), ref.qualifier, ref.name);
    }
    if (auto* my = std::get_if<std::shared_ptr<driver::MySqlPool>>(&handle)) {
        auto pool = *my;
        // The reader runs later on the blocking pool, so it captures ref by value.
        auto read = [ref](st_mysql* conn) { return mysql_ddl(conn, ref); };
        co_return co_await run_pooled(std::move(pool), "mysql show create: ", std::move(read));
    }
    if (auto* lite = std::get_if<std::shared_ptr<driver::SqlitePool>>(&handle)) {
        auto pool = *lite;
        auto read = [name = ref.name](sqlite3* db) { return sqlite_ddl(db, name); };
        co_return co_await run_pooled(std::move(pool), "sqlite table sql: ", std::move(read));
    }
    co_return std::unexpected(DbError::invalid_input("DDL is only supported on SQL drivers"));
}

}  // namespace kestrova::db::introspect
