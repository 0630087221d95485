/*
 * Builds a DbSchema from MySQL's information_schema. Reader first lists the schemas, then for each
 * one fetches routines, tables and the per-table details, and assembles the tables in memory from
 * rows grouped by table name. Primary key flags and column links are derived last, because they
 * need the finished column and key lists. A failing statement ends the whole read with a prefixed
 * error, except the one for check constraints.
 */
#include <algorithm>
#include <map>

#include "db/schema/catalog_rows.hpp"
#include "db/schema/readers.hpp"
#include "util/ascii_text.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::db::introspect::sql_mysql {

namespace {

// Leaves out the server's own schemas.
constexpr std::string_view schemas_sql =
    "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN "
    "('information_schema','mysql','performance_schema','sys') ORDER BY schema_name";
// In this and the later statements the question mark takes the schema name as a bound parameter,
// so the name needs no quoting.
constexpr std::string_view routines_sql =
    "SELECT routine_name, routine_type, dtd_identifier, external_language, routine_body FROM "
    "information_schema.routines WHERE routine_schema = ? ORDER BY routine_name";
constexpr std::string_view tables_sql =
    "SELECT table_name, table_type, table_comment FROM information_schema.tables WHERE table_schema = ? ORDER BY "
    "table_name";
// The per-table statements run once per schema, each row naming its table
// (table_name) and ordered by table first, so that a schema of many tables
// costs a fixed number of round trips.
constexpr std::string_view columns_sql =
    "SELECT table_name, column_name, data_type, column_type, is_nullable, column_default, ordinal_position, "
    "character_maximum_length, column_comment FROM information_schema.columns WHERE table_schema = ? ORDER BY "
    "table_name, ordinal_position";
// MySQL gives every primary key the constraint name PRIMARY, so the name is enough to find it.
// Ordering by position keeps composite keys in key order.
constexpr std::string_view primary_key_sql =
    "SELECT table_name, column_name FROM information_schema.key_column_usage WHERE constraint_name = 'PRIMARY' AND "
    "table_schema = ? ORDER BY table_name, ordinal_position";
// key_column_usage also lists primary and unique keys; the test for a referenced table drops
// those. The join adds the update and delete rules, and ordinal_position keeps the columns of a
// composite key in order, one row per column.
constexpr std::string_view foreign_keys_sql =
    "SELECT kcu.table_name AS table_name, kcu.constraint_name, kcu.column_name, kcu.referenced_table_schema AS "
    "referenced_schema, kcu.referenced_table_name AS referenced_table, kcu.referenced_column_name AS "
    "referenced_column, rc.update_rule, rc.delete_rule FROM "
    "information_schema.key_column_usage kcu JOIN information_schema.referential_constraints rc ON "
    "kcu.constraint_name = rc.constraint_name AND kcu.constraint_schema = rc.constraint_schema AND kcu.table_name = "
    "rc.table_name WHERE kcu.referenced_table_name IS NOT NULL AND kcu.table_schema = ? ORDER BY kcu.table_name, "
    "kcu.constraint_name, kcu.ordinal_position";
// One row per index column. read_indexes appends columns as they arrive, so the seq_in_index
// ordering is what puts them in key order.
constexpr std::string_view indexes_sql =
    "SELECT table_name, index_name, column_name, non_unique, seq_in_index, index_type, index_comment FROM "
    "information_schema.statistics WHERE table_schema = ? ORDER BY table_name, index_name, seq_in_index";
// The join with table_constraints supplies the table name by which the rows are grouped.
constexpr std::string_view checks_sql =
    "SELECT tc.table_name AS table_name, cc.constraint_name AS name, cc.check_clause AS expression FROM "
    "information_schema.check_constraints cc JOIN information_schema.table_constraints tc ON tc.constraint_schema = "
    "cc.constraint_schema AND tc.constraint_name = cc.constraint_name WHERE tc.table_schema = ? ORDER BY "
    "tc.table_name, cc.constraint_name";
// The aliases give the labels that table_from looks up.
constexpr std::string_view triggers_sql =
    "SELECT event_object_table AS table_name, trigger_name AS name, event_manipulation AS event, action_timing AS "
    "timing, action_statement AS statement FROM information_schema.triggers WHERE event_object_schema = ? ORDER BY "
    "event_object_table, trigger_name";

// A present text that is empty counts as absent.
std::optional<std::string> non_empty(const CatalogRow& row, std::string_view label) {
    // The lookup has two levels, the column and its value; value_or folds a failed lookup and an
    // absent value into one empty optional.
    auto value = row.optional_text(label).value_or(std::nullopt);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The values of an enum(...) or set(...) column type; no quote-aware parsing.
std::vector<std::string> enum_values(std::string_view column_type) {
    // For enum('a','b') open is 4 and close is 12, so inner becomes the 7 characters 'a','b' with
    // their quotes. Searching for the last closing parenthesis keeps one that is part of a value.
    const auto open = column_type.find('(');
    const auto close = column_type.rfind(')');
    // A pair with nothing between gives no values: for enum() close is 5, less than 4 + 2. The
    // same test covers a closing parenthesis that comes before the opening one.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) return {};
    std::vector<std::string> values;
    std::string_view inner = column_type.substr(open + 1, close - open - 1);
    for (;;) {
        const auto comma = inner.find(',');
        // Without a further comma, comma is npos and substr takes all that is left, so the last
        // value is handled before the loop returns.
        std::string_view piece = text::trim_white_space(inner.substr(0, comma));
        while (!piece.empty() && piece.front() == '\'') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == '\'') piece.remove_suffix(1);
        // A piece made up only of quotes and white space strips to nothing and is left out.
        if (!piece.empty()) values.emplace_back(piece);
        if (comma == std::string_view::npos) return values;
        inner.remove_prefix(comma + 1);
    }
}

// Carries the borrowed connection through one read. Statements run one after another on it, and
// the static helpers only turn fetched rows into records, so they touch neither the connection nor
// each other's state.
class Reader {
public:
    explicit Reader(st_mysql* conn) : conn_(conn) {}

    std::expected<DbSchema, DbError> read() {
        auto schemas = run("mysql schemas: ", schemas_sql, {});
        if (!schemas) return std::unexpected(schemas.error());
        std::vector<std::string> names;
        for (std::size_t r = 0; r < schemas->rows.size(); ++r) {
            // Taken by position, so the letter case of the column's label does not matter.
            auto name = CatalogRow(*schemas, r).text_at(0);
            // The name is the parameter of all later statements and the key of the result, so an
            // unreadable one ends the read.
            if (!name) return std::unexpected(DbError::driver("mysql schemas: unreadable schema name"));
            names.push_back(std::move(*name));
        }
        DbSchema result;
        for (const auto& name : names) {
            auto objects = read_schema(name);
            // One failing schema discards those already read; the caller gets a full description
            // or an error.
            if (!objects) return std::unexpected(objects.error());
            result.insert_or_assign(name, std::move(*objects));
        }
        return result;
    }

private:
    // Runs one statement and puts prefix before the driver's text, so that the message tells which
    // step failed.
    std::expected<CatalogRows, DbError> run(std::string_view prefix, std::string_view sql,
                                            std::vector<std::string> params) {
        auto rows = query_mysql(conn_, sql, params);
        if (!rows) return std::unexpected(DbError::driver(std::string(prefix) + rows.error().text));
        return std::move(*rows);
    }

    // Fetches everything about one schema before assembling any table, then looks up each listed
    // table's details by name. Detail rows for a name that is not in the table list are never
    // used.
    std::expected<SchemaObjects, DbError> read_schema(const std::string& schema) {
        SchemaObjects objects;
        auto routines = run("mysql functions: ", routines_sql, {schema});
        if (!routines) return std::unexpected(routines.error());
        for (std::size_t r = 0; r < routines->rows.size(); ++r) {
            RoutineSchema routine = read_routine(CatalogRow(*routines, r));
            objects.functions.insert_or_assign(routine.name, std::move(routine));
        }
        auto tables = run("mysql tables: ", tables_sql, {schema});
        if (!tables) return std::unexpected(tables.error());
        auto details = read_details(schema);
        if (!details) return std::unexpected(details.error());
        for (std::size_t r = 0; r < tables->rows.size(); ++r) {
            CatalogRow row(*tables, r);
            const std::string name = row.text_or_empty("TABLE_NAME");
            TableSchema table = table_from(*details, name);
            table.comment = non_empty(row, "TABLE_COMMENT");
            // Any type other than VIEW, such as BASE TABLE, goes to the tables map. The comparison
            // ignores ASCII case.
            auto& target = util::ascii_iequals(row.text_or_empty("TABLE_TYPE"), "VIEW") ? objects.views
                                                                                        : objects.tables;
            target.insert_or_assign(name, std::move(table));
        }
        return objects;
    }

    static RoutineSchema read_routine(const CatalogRow& row) {
        RoutineSchema routine;
        routine.name = row.text_or_empty("ROUTINE_NAME");
        routine.kind = text::to_lower(row.text_or_empty("ROUTINE_TYPE"));
        // DTD_IDENTIFIER is NULL for a procedure. The first value_or folds the two lookup levels
        // and the second turns an absent value into an empty string.
        routine.returnType = row.optional_text("DTD_IDENTIFIER").value_or(std::nullopt).value_or(std::string());
        // The external language wins, the routine body is the fallback, and with neither the
        // language stays empty.
        std::string language;
        if (auto external = row.optional_text("EXTERNAL_LANGUAGE").value_or(std::nullopt))
            language = *external;
        else if (auto body = row.optional_text("ROUTINE_BODY").value_or(std::nullopt))
            language = *body;
        routine.language = text::to_lower(language);
        return routine;
    }

    // The per-table statements' answers for one schema.
    struct SchemaRows {
        // Each member is one statement's answer regrouped by table, so table_from can pick a
        // table's rows without another query.
        RowsByTable columns;
        RowsByTable primary_keys;
        RowsByTable foreign_keys;
        RowsByTable indexes;
        // Empty when the check statement failed.
        RowsByTable checks;
        RowsByTable triggers;
    };

    // Runs six statements whatever the number of tables. Each result is tested before the next
    // statement starts, so the first failure that counts is the one reported; only the check
    // result is passed on untested until the end.
    std::expected<SchemaRows, DbError> read_details(const std::string& schema) {
        auto columns = run("mysql columns: ", columns_sql, {schema});
        if (!columns) return std::unexpected(columns.error());
        auto keys = run("mysql pk: ", primary_key_sql, {schema});
        if (!keys) return std::unexpected(keys.error());
        auto foreign = run("mysql fk: ", foreign_keys_sql, {schema});
        if (!foreign) return std::unexpected(foreign.error());
        auto indexes = run("mysql indexes: ", indexes_sql, {schema});
        if (!indexes) return std::unexpected(indexes.error());
        // Servers without the check-constraint view still describe their tables.
        auto checks = run("mysql checks: ", checks_sql, {schema});
        auto triggers = run("mysql triggers: ", triggers_sql, {schema});
        if (!triggers) return std::unexpected(triggers.error());
        // The row sets are moved, not copied, into their groupings, so the local results must not
        // be read after this.
        return SchemaRows{RowsByTable(std::move(*columns)),
                          RowsByTable(std::move(*keys)),
                          RowsByTable(std::move(*foreign)),
                          RowsByTable(std::move(*indexes)),
                          RowsByTable(checks ? std::move(*checks) : CatalogRows{}),
                          RowsByTable(std::move(*triggers))};
    }

    // Fills the lists first and derives from them afterwards. A table without rows in some
    // grouping simply gets an empty list there.
    static TableSchema table_from(const SchemaRows& rows, const std::string& name) {
        TableSchema table;
        rows.columns.for_table(name, [&](const CatalogRow& row) { table.columns.push_back(read_column(row)); });
        rows.primary_keys.for_table(
            name, [&](const CatalogRow& row) { table.primaryKeys.push_back(row.text_or_empty("COLUMN_NAME")); });
        read_foreign_keys(rows.foreign_keys, name, table);
        read_indexes(rows.indexes, name, table);
        rows.checks.for_table(name, [&](const CatalogRow& row) {
            table.checkConstraints.push_back({row.text_or_empty("name"), row.text_or_empty("expression")});
        });
        rows.triggers.for_table(name, [&](const CatalogRow& row) {
            table.triggers.push_back({row.text_or_empty("name"), row.text_or_empty("event"),
                                      row.text_or_empty("timing"), row.text_or_empty("statement")});
        });
        // Needs columns and primaryKeys complete. With primaryKeys {id, lang}, both of those
        // columns are flagged and the others stay false.
        for (auto& column : table.columns)
            column.isPk = std::ranges::find(table.primaryKeys, column.name) != table.primaryKeys.end();
        // Must follow the reading of columns and foreign keys, since it matches one list against
        // the other.
        link_single_column_keys(table);
        return table;
    }

    static ColumnSchema read_column(const CatalogRow& row) {
        ColumnSchema column;
        column.name = row.text_or_empty("COLUMN_NAME");
        column.dataType = row.text_or_empty("DATA_TYPE");
        // Anything but a readable YES counts as not nullable.
        column.nullable = row.text("IS_NULLABLE") == "YES";
        // Unlike comments, an empty default is kept, because an empty string is a real default
        // value.
        column.defaultValue = row.optional_text("COLUMN_DEFAULT").value_or(std::nullopt);
        const auto ordinal = row.unsigned_integer("ORDINAL_POSITION").value_or(0);
        // 4294967295 is the largest value of the 32-bit field; a bigger one would wrap in the
        // cast, so it becomes 0. An unreadable position is 0 as well, which no real column has, as
        // MySQL counts from 1.
        column.ordinal = ordinal <= 4294967295u ? static_cast<std::uint32_t>(ordinal) : 0;
        // MariaDB reports the length unsigned, MySQL signed: either reads here.
        if (auto length = row.unsigned_integer("CHARACTER_MAXIMUM_LENGTH"); length && *length <= 4294967295u)
            column.characterMaxLength = static_cast<std::uint32_t>(*length);
        column.comment = non_empty(row, "COLUMN_COMMENT");
        // DATA_TYPE holds just the word enum or set; the values appear only in COLUMN_TYPE, as in
        // enum('a','b').
        if (util::ascii_iequals(column.dataType, "enum") || util::ascii_iequals(column.dataType, "set"))
            column.enumValues = enum_values(row.text_or_empty("COLUMN_TYPE"));
        return column;
    }

    // Folds the rows of one table, one per index column, into one record per index. Rows for ix
    // with columns a and b give a single index whose columns are {a, b}.
    static void read_indexes(const RowsByTable& rows, const std::string& table_name, TableSchema& table) {
        std::map<std::string, IndexSchema> indexes;
        rows.for_table(table_name, [&](const CatalogRow& row) {
            const std::string name = row.text_or_empty("INDEX_NAME");
            auto [it, inserted] = indexes.try_emplace(name);
            // The properties of the index repeat on each of its rows, so they are taken from the
            // first one only.
            if (inserted) {
                it->second.name = name;
                // The catalogue states the opposite of the field: 0 means unique. A missing value
                // is read as 1, so an index is not called unique without evidence.
                it->second.unique = row.signed_integer("NON_UNIQUE").value_or(1) == 0;
                it->second.algorithm = non_empty(row, "INDEX_TYPE");
                it->second.comment = non_empty(row, "INDEX_COMMENT");
            }
            it->second.columns.push_back(row.text_or_empty("COLUMN_NAME"));
        });
        // Walking the map gives the indexes in byte order of their names, whatever collation the
        // server sorted by. Moving the values out is fine as the map ends with this call.
        for (auto& [name, index] : indexes) table.indexes.push_back(std::move(index));
    }

    // Borrowed from the caller's lease and never closed here; it must outlive the Reader.
    st_mysql* conn_;
};

}  // namespace

// The Reader lives only for this expression, and the result holds its own strings, so nothing
// refers to the connection afterwards.
std::expected<DbSchema, DbError> read(st_mysql* conn) { return Reader(conn).read(); }

}  // namespace kestrova::db::introspect::sql_mysql
