/*
 * Reads the structure of a PostgreSQL database from its catalogues into a DbSchema, with one
 * SchemaObjects per schema name. For each schema, Reader fetches the routines, the list of
 * relations and seven further answers that cover all its tables at once. table_from then picks one
 * table's rows out of those answers, so no query runs per table. Apart from the schema list,
 * values are found by column label, so a label in a statement and in the code reading it must
 * change together. The first failing query ends the whole read with its error.
 */
#include <algorithm>

#include "db/schema/catalog_rows.hpp"
#include "db/schema/index_definition.hpp"
#include "db/schema/readers.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::db::introspect::sql_pg {

namespace {

// Toast and temporary schemas carry numbered names, so they are left out by prefix:
// pg_toast_temp_3 and pg_temp_3 both drop out. Reader::read takes the name by position, so
// schema_name must stay the first column.
constexpr const char* schemas_sql =
    "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN ('pg_catalog','information_schema') "
    "AND schema_name NOT LIKE 'pg_toast%' AND schema_name NOT LIKE 'pg_temp%' ORDER BY schema_name";
// prokind arrives as one letter, which routine_kind spells out. pg_get_function_result is NULL for
// a procedure, so its return type is read as an empty string.
constexpr const char* routines_sql =
    "SELECT p.proname::text AS name, p.prokind::text AS kind, pg_get_function_identity_arguments(p.oid) AS arguments, "
    "pg_get_function_result(p.oid) AS return_type, l.lanname::text AS language FROM pg_proc p JOIN pg_namespace n ON "
    "n.oid = p.pronamespace JOIN pg_language l ON l.oid = p.prolang WHERE n.nspname = $1 ORDER BY p.proname, arguments";
constexpr const char* tables_sql =
    "SELECT table_name, table_type FROM information_schema.tables WHERE table_schema = $1 ORDER BY table_name";
// The per-table statements run once per schema, each row naming its table
// (table_name) and ordered by table first, so that a schema of many tables
// costs a fixed number of round trips.
constexpr const char* columns_sql =
    "SELECT c.table_name::text AS table_name, c.column_name::text AS column_name, c.data_type::text AS data_type, "
    "c.is_nullable::text AS is_nullable, c.column_default::text AS column_default, c.ordinal_position, "
    "c.character_maximum_length, pgd.description::text AS column_comment FROM information_schema.columns c LEFT JOIN "
    "pg_catalog.pg_statio_all_tables st ON st.schemaname = c.table_schema AND st.relname = c.table_name LEFT JOIN "
    "pg_catalog.pg_description pgd ON pgd.objoid = st.relid AND pgd.objsubid = c.ordinal_position WHERE "
    "c.table_schema = $1 ORDER BY c.table_name, c.ordinal_position";
// Constraint names may repeat on other tables of a schema, so the join compares table_name as
// well; a foreign key elsewhere with the same name would otherwise add its columns. Ordering by
// ordinal_position keeps the declared key order: PRIMARY KEY (b, a) gives b, then a.
constexpr const char* primary_key_sql =
    "SELECT tc.table_name::text AS table_name, kcu.column_name FROM information_schema.table_constraints tc JOIN "
    "information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name AND tc.table_schema = "
    "kcu.table_schema AND tc.table_name = kcu.table_name WHERE tc.constraint_type = 'PRIMARY KEY' AND "
    "tc.table_schema = $1 ORDER BY tc.table_name, kcu.ordinal_position";
// One row per referencing column, paired by key position with the referenced
// column; read from the catalogue so that foreign-key names repeated on other
// tables of the schema cannot pair rows of different constraints.
constexpr const char* foreign_keys_sql =
    "SELECT cl.relname::text AS table_name, con.conname::text AS constraint_name, a.attname::text AS column_name, "
    "rn.nspname::text AS referenced_schema, rc.relname::text AS referenced_table, ra.attname::text AS "
    "referenced_column, CASE con.confupdtype WHEN 'a' THEN 'NO ACTION' WHEN 'r' THEN 'RESTRICT' WHEN 'c' THEN "
    "'CASCADE' WHEN 'n' THEN 'SET NULL' WHEN 'd' THEN 'SET DEFAULT' END AS update_rule, CASE con.confdeltype WHEN "
    "'a' THEN 'NO ACTION' WHEN 'r' THEN 'RESTRICT' WHEN 'c' THEN 'CASCADE' WHEN 'n' THEN 'SET NULL' WHEN 'd' THEN "
    "'SET DEFAULT' END AS delete_rule FROM pg_catalog.pg_constraint con JOIN pg_catalog.pg_class cl ON cl.oid = "
    "con.conrelid JOIN pg_catalog.pg_namespace n ON n.oid = cl.relnamespace JOIN pg_catalog.pg_class rc ON rc.oid = "
    "con.confrelid JOIN pg_catalog.pg_namespace rn ON rn.oid = rc.relnamespace CROSS JOIN LATERAL "
    "unnest(con.conkey, con.confkey) WITH ORDINALITY AS k(attnum, refnum, pos) JOIN pg_catalog.pg_attribute a ON "
    "a.attrelid = con.conrelid AND a.attnum = k.attnum JOIN pg_catalog.pg_attribute ra ON ra.attrelid = "
    "con.confrelid AND ra.attnum = k.refnum WHERE con.contype = 'f' AND n.nspname = $1 ORDER BY cl.relname, "
    "con.conname, k.pos";
// indnkeyatts counts the key columns and indnatts the key and INCLUDE columns together; read_index
// needs both to split indexdef. The test on classoid is needed because an OID is unique only
// within its own catalogue, so another kind of object could otherwise lend its comment to an
// index.
constexpr const char* indexes_sql =
    "SELECT t.relname::text AS table_name, i.relname AS indexname, pg_catalog.pg_get_indexdef(ix.indexrelid, 0, "
    "true) AS indexdef, am.amname::text AS algorithm, ix.indisunique AS is_unique, ix.indnkeyatts AS nkeyatts, "
    "ix.indnatts AS natts, pg_catalog.pg_get_expr(ix.indpred, ix.indrelid, true) AS predicate, "
    "pgd.description::text AS comment FROM pg_catalog.pg_index ix JOIN pg_catalog.pg_class i ON i.oid = "
    "ix.indexrelid JOIN pg_catalog.pg_class t ON t.oid = ix.indrelid JOIN pg_catalog.pg_namespace n ON n.oid = "
    "t.relnamespace JOIN pg_catalog.pg_am am ON am.oid = i.relam LEFT JOIN pg_catalog.pg_description pgd ON "
    "pgd.objoid = i.oid AND pgd.classoid = 'pg_class'::regclass WHERE n.nspname = $1 ORDER BY t.relname, i.relname";
// The join on conrelid leaves out the checks of domains, which belong to no table.
// pg_get_constraintdef returns the whole clause, such as CHECK (price > 0), and not the bare
// condition.
constexpr const char* checks_sql =
    "SELECT cls.relname::text AS table_name, con.conname::text AS name, pg_catalog.pg_get_constraintdef(con.oid, "
    "true) AS expression FROM pg_catalog.pg_constraint con JOIN pg_catalog.pg_class cls ON cls.oid = con.conrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = cls.relnamespace WHERE con.contype = 'c' AND n.nspname = $1 ORDER BY "
    "cls.relname, con.conname";
// information_schema.triggers has one row per event, so a trigger for INSERT OR UPDATE fills two
// rows, folded here into the event text "INSERT, UPDATE". Timing and statement are the same in
// both rows; MAX only satisfies the GROUP BY.
constexpr const char* triggers_sql =
    "SELECT event_object_table::text AS table_name, trigger_name::text AS name, string_agg(event_manipulation::text, "
    "', ' ORDER BY event_manipulation) AS event, MAX(action_timing::text) AS timing, MAX(action_statement::text) AS "
    "statement FROM information_schema.triggers WHERE event_object_schema = $1 GROUP BY event_object_table, "
    "trigger_name ORDER BY event_object_table, trigger_name";
// A relation name is unique within its schema, so this gives at most one row per table and needs
// no ORDER BY. obj_description yields NULL where the relation has no comment.
constexpr const char* comment_sql =
    "SELECT c.relname::text AS table_name, obj_description(c.oid, 'pg_class')::text AS comment FROM "
    "pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND "
    "c.relkind IN ('r', 'v', 'm', 'f', 'p')";

// NULL gives an empty string, and a letter without an entry here is passed through unchanged.
std::string routine_kind(const std::optional<std::string>& kind) {
    if (!kind) return {};
    if (*kind == "a") return "aggregate";
    if (*kind == "f") return "function";
    if (*kind == "p") return "procedure";
    if (*kind == "w") return "window";
    return *kind;
}

// Compares without regard to ASCII case by setting bit 0x20, which turns 'V' (0x56) into 'v'
// (0x76). The length test comes first: it rejects BASE TABLE and keeps the loop within the text.
bool is_view_type(std::string_view type) {
    if (type.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if ((type[i] | 0x20) != "view"[i]) return false;
    return true;
}

// A 32-bit value of the server; absent when NULL, unreadable or out of range.
std::optional<std::int32_t> int32_of(const CatalogRow& row, std::string_view label) {
    auto n = row.signed_integer(label);
    if (!n || *n < INT32_MIN || *n > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(*n);
}

// Zero stands for a value that is NULL, unreadable, negative or above 32767, the largest that the
// smallint columns indnkeyatts and indnatts can hold. The cast therefore never sees a negative
// number, which would turn into a huge size.
std::size_t count_of(const CatalogRow& row, std::string_view label) {
    auto n = row.signed_integer(label);
    if (!n || *n <= 0 || *n > INT16_MAX) return 0;
    return static_cast<std::size_t>(*n);
}

// The per-table statements' answers for one schema.
struct SchemaRows {
    RowsByTable columns;
    RowsByTable primary_keys;
    RowsByTable foreign_keys;
    RowsByTable indexes;
    RowsByTable checks;
    RowsByTable triggers;
    RowsByTable comments;
};

class Reader {
public:
    explicit Reader(pg_conn* conn) : conn_(conn) {}

    std::expected<DbSchema, DbError> read() {
        auto schemas = run("pg schemas: ", schemas_sql, {});
        if (!schemas) return std::unexpected(schemas.error());
        DbSchema result;
        for (const auto& row : schemas->rows) {
            const std::string name = row.empty() ? std::string() : row.front().value.value_or(std::string());
            auto objects = read_schema(name);
            if (!objects) return std::unexpected(objects.error());
            result.insert_or_assign(name, std::move(*objects));
        }
        return result;
    }

private:
    // Puts the prefix before the driver's text, so that an error tells which statement failed, as
    // in "pg fk: " followed by the message.
    std::expected<CatalogRows, DbError> run(std::string_view prefix, const char* sql, std::vector<std::string> params) {
        auto rows = query_pg(conn_, sql, params);
        if (!rows) return std::unexpected(DbError::driver(std::string(prefix) + rows.error().text));
        return std::move(*rows);
    }

    std::expected<SchemaObjects, DbError> read_schema(const std::string& schema) {
        SchemaObjects objects;
        auto routines = run("pg functions: ", routines_sql, {schema});
        if (!routines) return std::unexpected(routines.error());
        for (std::size_t r = 0; r < routines->rows.size(); ++r) {
            CatalogRow row(*routines, r);
            RoutineSchema routine{row.text_or_empty("name"), routine_kind(row.text("kind")),
                                  row.text_or_empty("arguments"), row.text_or_empty("return_type"),
                                  row.text_or_empty("language")};
            objects.functions.insert_or_assign(routine.name, std::move(routine));
        }
        auto tables = run("pg tables: ", tables_sql, {schema});
        if (!tables) return std::unexpected(tables.error());
        // Fetched once, before the loop, so that each table is built from answers already in
        // memory.
        auto details = read_details(schema);
        if (!details) return std::unexpected(details.error());
        for (std::size_t r = 0; r < tables->rows.size(); ++r) {
            CatalogRow row(*tables, r);
            const std::string name = row.text_or_empty("table_name");
            auto& target = is_view_type(row.text_or_empty("table_type")) ? objects.views : objects.tables;
            target.insert_or_assign(name, table_from(*details, name));
        }
        return objects;
    }

    std::expected<SchemaRows, DbError> read_details(const std::string& schema) {
        struct Step {
            const char* prefix;
            const char* sql;
        };
        constexpr Step steps[] = {
            {"pg columns: ", columns_sql},       {"pg pk: ", primary_key_sql}, {"pg fk: ", foreign_keys_sql},
            {"pg indexes: ", indexes_sql},       {"pg checks: ", checks_sql},  {"pg triggers: ", triggers_sql},
            {"pg table comment: ", comment_sql},
        };
        std::vector<RowsByTable> answers;
        for (const auto& step : steps) {
            auto rows = run(step.prefix, step.sql, {schema});
            if (!rows) return std::unexpected(rows.error());
            answers.emplace_back(std::move(*rows));
        }
        // Answer 0 is the columns, 1 the primary keys, 2 the foreign keys, and so on to 6, the
        // comments. The fields share one type, so a wrong order would still compile; steps,
        // indices and fields must change together.
        return SchemaRows{std::move(answers[0]), std::move(answers[1]), std::move(answers[2]), std::move(answers[3]),
                          std::move(answers[4]), std::move(answers[5]), std::move(answers[6])};
    }

    static TableSchema table_from(const SchemaRows& rows, const std::string& name) {
        TableSchema table;
        rows.columns.for_table(name, [&](const CatalogRow& row) { read_column(row, table); });
        rows.primary_keys.for_table(
            name, [&](const CatalogRow& row) { table.primaryKeys.push_back(row.text_or_empty("column_name")); });
        read_foreign_keys(rows.foreign_keys, name, table);
        rows.indexes.for_table(name, [&](const CatalogRow& row) { read_index(row, table); });
        rows.checks.for_table(name, [&](const CatalogRow& row) {
            table.checkConstraints.push_back({row.text_or_empty("name"), row.text_or_empty("expression")});
        });
        rows.triggers.for_table(name, [&](const CatalogRow& row) {
            table.triggers.push_back({row.text_or_empty("name"), row.text_or_empty("event"),
                                      row.text_or_empty("timing"), row.text_or_empty("statement")});
        });
        // Only the first row counts, and it counts even when its comment is NULL, which leaves the
        // table's comment unset.
        bool first_comment = true;
        rows.comments.for_table(name, [&](const CatalogRow& row) {
            if (first_comment) table.comment = row.text("comment");
            first_comment = false;
        });
        // Needs both the columns and the primary keys, so it follows the calls that fill them.
        // Names are matched exactly; for the key (b, a) the columns a and b are both flagged.
        for (auto& column : table.columns)
            column.isPk = std::ranges::find(table.primaryKeys, column.name) != table.primaryKeys.end();
        link_single_column_keys(table);
        return table;
    }

    static void read_column(const CatalogRow& row, TableSchema& table) {
        ColumnSchema column;
        column.name = row.text_or_empty("column_name");
        // A column whose name is blank is dropped. The trimmed text serves this test only; a kept
        // name retains its spaces.
        if (text::trim_white_space(column.name).empty()) return;
        column.dataType = row.text_or_empty("data_type");
        // NULL reads as not nullable, since an empty optional never equals YES.
        column.nullable = row.text("is_nullable") == "YES";
        column.defaultValue = row.text("column_default");
        // PostgreSQL counts positions from 1, so 0 marks a missing or unusable one.
        const auto ordinal = int32_of(row, "ordinal_position").value_or(0);
        column.ordinal = ordinal < 0 ? 0 : static_cast<std::uint32_t>(ordinal);
        // Set for types with a declared length: varchar(40) gives 40, while text has NULL here and
        // leaves the field unset.
        if (auto length = int32_of(row, "character_maximum_length"); length && *length >= 0)
            column.characterMaxLength = static_cast<std::uint32_t>(*length);
        column.comment = row.text("column_comment");
        table.columns.push_back(std::move(column));
    }

    static void read_index(const CatalogRow& row, TableSchema& table) {
        IndexSchema index;
        index.name = row.text_or_empty("indexname");
        index.unique = row.boolean("is_unique").value_or(false);
        index.algorithm = row.text("algorithm");
        index.condition = row.text("predicate");
        // An empty predicate is turned into none, so that a set condition means a partial index.
        if (index.condition && index.condition->empty()) index.condition.reset();
        index.comment = row.text("comment");
        if (auto definition = row.text("indexdef")) {
            // For an index on (a, b) INCLUDE (c) the counts are 2 and 3, meaning two keys and one
            // included column.
            auto parts = split_index_definition(*definition, count_of(row, "nkeyatts"), count_of(row, "natts"));
            index.columns = std::move(parts.keys);
            index.includeColumns = std::move(parts.included);
        }
        table.indexes.push_back(std::move(index));
    }

    // Borrowed: the caller keeps the connection open until read returns, and nothing here closes
    // it.
    pg_conn* conn_;
};

}  // namespace

std::expected<DbSchema, DbError> read(pg_conn* conn) { return Reader(conn).read(); }

}  // namespace kestrova::db::introspect::sql_pg
