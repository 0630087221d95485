#include <algorithm>
#include <map>

#include "db/schema/catalog_rows.hpp"
#include "db/schema/readers.hpp"
#include "db/schema/trigger_head.hpp"

namespace kestrova::db::introspect::sql_sqlite {

namespace {

constexpr const char* tables_sql =
    "SELECT name, type FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%' ORDER BY name";
constexpr const char* triggers_sql =
    "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ? ORDER BY name";

// Makes an SQL identifier. A quote inside the name is doubled, so a"b becomes "a""b"; otherwise
// the identifier would end at that quote.
std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string pragma(std::string_view which, std::string_view name) {
    return "PRAGMA " + std::string(which) + "(" + quoted(name) + ")";
}

class Reader {
public:
    explicit Reader(sqlite3* db) : db_(db) {}

    std::expected<DbSchema, DbError> read() {
        auto tables = run("sqlite_master: ", tables_sql, {});
        if (!tables) return std::unexpected(tables.error());
        SchemaObjects objects;
        for (std::size_t r = 0; r < tables->rows.size(); ++r) {
            CatalogRow row(*tables, r);
            const std::string name = row.text_or_empty("name");
            auto table = read_table(name);
            if (!table) return std::unexpected(table.error());
            // An exact comparison is enough, as the query lets through only 'table' and 'view'.
            auto& target = row.text_or_empty("type") == "view" ? objects.views : objects.tables;
            target.insert_or_assign(name, std::move(*table));
        }
        DbSchema schema;
        schema.emplace("main", std::move(objects));
        return schema;
    }

private:
    std::expected<CatalogRows, DbError> run(std::string_view prefix, std::string_view sql,
                                            const std::vector<std::string>& params) {
        auto rows = query_sqlite(db_, sql, params);
        if (!rows) return std::unexpected(DbError::driver(std::string(prefix) + rows.error().text));
        return std::move(*rows);
    }

    std::expected<TableSchema, DbError> read_table(const std::string& name) {
        TableSchema table;
        if (auto columns = read_columns(name, table); !columns) return std::unexpected(columns.error());
        if (auto keys = read_foreign_keys(name, table); !keys) return std::unexpected(keys.error());
        if (auto indexes = read_indexes(name, table); !indexes) return std::unexpected(indexes.error());
        if (auto triggers = read_triggers(name, table); !triggers) return std::unexpected(triggers.error());
        link_single_column_keys(table);
        return table;
    }

    std::expected<void, DbError> read_columns(const std::string& name, TableSchema& table) {
        auto rows = run("sqlite columns: ", pragma("table_info", name), {});
        if (!rows) return std::unexpected(rows.error());
        for (std::size_t r = 0; r < rows->rows.size(); ++r) {
            CatalogRow row(*rows, r);
            ColumnSchema column;
            column.name = row.text_or_empty("name");
            column.dataType = row.text_or_empty("type");
            column.nullable = row.signed_integer("notnull").value_or(0) == 0;
            column.defaultValue = row.text("dflt_value");
            // pk is 0 outside the primary key and the 1-based place within it, so a value above 0
            // marks a key column.
            column.isPk = row.signed_integer("pk").value_or(0) > 0;
            const auto cid = row.signed_integer("cid").value_or(0);
            // cid counts from 0, so the first column has ordinal 0; a value that does not fit 32
            // unsigned bits also becomes 0.
            column.ordinal = cid >= 0 && cid <= 4294967295 ? static_cast<std::uint32_t>(cid) : 0;
            if (column.isPk) table.primaryKeys.push_back(column.name);
            table.columns.push_back(std::move(column));
        }
        return {};
    }

    std::expected<void, DbError> read_foreign_keys(const std::string& name, TableSchema& table) {
        auto rows = run("sqlite fk: ", pragma("foreign_key_list", name), {});
        if (!rows) return std::unexpected(rows.error());
        std::map<std::int64_t, ForeignKeySchema> keys;
        for (std::size_t r = 0; r < rows->rows.size(); ++r) {
            CatalogRow row(*rows, r);
            const auto id = row.signed_integer("id").value_or(0);
            auto [it, inserted] = keys.try_emplace(id);
            if (inserted) {
                it->second.name = "fk_" + std::to_string(id);
                it->second.referencedSchema = "main";
                it->second.referencedTable = row.text_or_empty("table");
                it->second.onUpdate = row.text_or_empty("on_update");
                it->second.onDelete = row.text_or_empty("on_delete");
            }
            it->second.columns.push_back(row.text_or_empty("from"));
            // Both lists grow on each row, so equal positions belong together. "to" is NULL when
            // REFERENCES names no columns, and the empty string then holds the place.
            it->second.referencedColumns.push_back(row.text_or_empty("to"));
        }
        for (auto& [id, key] : keys) table.foreignKeys.push_back(std::move(key));
        return {};
    }

    std::expected<void, DbError> read_indexes(const std::string& name, TableSchema& table) {
        auto rows = run("sqlite index_list: ", pragma("index_list", name), {});
        if (!rows) return std::unexpected(rows.error());
        for (std::size_t r = 0; r < rows->rows.size(); ++r) {
            CatalogRow row(*rows, r);
            IndexSchema index;
            index.name = row.text_or_empty("name");
            index.unique = row.signed_integer("unique").value_or(0) != 0;
            auto columns = run("sqlite index_info: ", pragma("index_info", index.name), {});
            if (!columns) return std::unexpected(columns.error());
            // An expression in the index has a NULL name, which becomes an empty string and so
            // keeps the positions of the other columns.
            for (std::size_t c = 0; c < columns->rows.size(); ++c)
                index.columns.push_back(CatalogRow(*columns, c).text_or_empty("name"));
            table.indexes.push_back(std::move(index));
        }
        return {};
    }

    std::expected<void, DbError> read_triggers(const std::string& name, TableSchema& table) {
        auto rows = run("sqlite triggers: ", triggers_sql, {name});
        if (!rows) return std::unexpected(rows.error());
        for (std::size_t r = 0; r < rows->rows.size(); ++r) {
            CatalogRow row(*rows, r);
            TriggerSchema trigger;
            trigger.name = row.text_or_empty("name");
            trigger.statement = row.text_or_empty("sql");
            // SQLite keeps a trigger as its CREATE TRIGGER text, so timing and event have to be
            // parsed out of it.
            auto head = read_trigger_head(trigger.statement);
            trigger.timing = std::move(head.timing);
            trigger.event = std::move(head.event);
            table.triggers.push_back(std::move(trigger));
        }
        return {};
    }

    // Borrowed: it must stay open until read returns.
    sqlite3* db_;
};

}  // namespace

std::expected<DbSchema, DbError> read(sqlite3* db) { return Reader(db).read(); }

}  // namespace kestrova::db::introspect::sql_sqlite
