/*
 * Reads an engine's catalogue and answers in one common shape: name lists for databases and
 * tables, JSON objects for columns. The three public coroutines pick the engine's branch by
 * visiting the handle and run it on the blocking pool, since the drivers' calls block. Table names
 * leave list_tables as "schema.table", and list_columns splits the same form again. Each column
 * reader first settles the schema and checks that the table exists, and only then asks for keys
 * and columns, which all end in column_object. A driver error at any step is passed up and ends
 * the listing.
 */
#include "db/browse/listings.hpp"

#include <algorithm>
#include <charconv>

#include "db/browse/identifier_quote.hpp"
#include "db/driver/mongo.hpp"
#include "db/driver/mongo_json.hpp"
#include "db/driver/mysql.hpp"
#include "db/driver/postgres.hpp"
#include "db/driver/sqlite.hpp"
#include "util/blocking_pool.hpp"
#include "util/overloaded.hpp"

namespace kestrova::db::browse {

namespace {

using driver::Cell;
using driver::Param;
using nlohmann::ordered_json;

using util::Overloaded;

// Catalogue values read leniently: a value of another kind gives the default.
std::optional<std::string> text_of(const Cell& cell) {
    // NULL and the kinds not tried here give no text, which callers turn into an empty string, a
    // JSON null or a skipped row.
    if (const auto* text = std::get_if<std::string>(&cell)) return *text;
    if (const auto* n = std::get_if<std::int64_t>(&cell)) return std::to_string(*n);
    if (const auto* n = std::get_if<std::uint64_t>(&cell)) return std::to_string(*n);
    return std::nullopt;
}

std::optional<std::int64_t> integer_of(const Cell& cell) {
    if (const auto* n = std::get_if<std::int64_t>(&cell)) return *n;
    if (const auto* n = std::get_if<std::uint64_t>(&cell)) return static_cast<std::int64_t>(*n);
    // A number may also arrive as text. It counts only if the whole text is a number: "12" gives
    // 12, "12a" gives nothing.
    if (const auto* text = std::get_if<std::string>(&cell)) {
        std::int64_t value = 0;
        const char* end = text->data() + text->size();
        if (auto [ptr, ec] = std::from_chars(text->data(), end, value); ec == std::errc{} && ptr == end) return value;
    }
    return std::nullopt;
}

// A missing text becomes JSON null, which keeps "no default" apart from a default that is the
// empty string.
ordered_json optional_text(const Cell& cell) {
    auto text = text_of(cell);
    if (!text) return nullptr;
    return *text;
}

ordered_json optional_number(const Cell& cell) {
    auto n = integer_of(cell);
    // A missing or negative number is shown as null, so the cast below starts from a value of zero
    // or more.
    if (!n || *n < 0) return nullptr;
    return static_cast<std::uint32_t>(*n);
}

struct Reference {
    std::string schema, table, column;
};

// The foreign key of `column` among rows of (column, schema, table, referenced column).
std::optional<Reference> reference_of(const std::vector<std::vector<Cell>>& references, const std::string& column) {
    // The first match wins. A column that belongs to several foreign keys shows just one, so the
    // ORDER BY in the callers' queries decides which.
    for (const auto& ref : references)
        if (ref.size() == 4 && text_of(ref[0]) == column)
            return Reference{text_of(ref[1]).value_or(""), text_of(ref[2]).value_or(""), text_of(ref[3]).value_or("")};
    return std::nullopt;
}

ordered_json column_object(std::string name, std::string data_type, bool nullable, ordered_json default_value,
                           bool is_pk, std::uint32_t ordinal, ordered_json max_length, ordered_json enum_values,
                           const std::optional<Reference>& reference, ordered_json comment) {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the answer. Every engine's columns pass through here and carry the same keys, with
    // null where the engine has nothing to tell.
    ordered_json column;
    column["name"] = std::move(name);
    column["dataType"] = std::move(data_type);
    column["nullable"] = nullable;
    column["defaultValue"] = std::move(default_value);
    column["isPk"] = is_pk;
    column["ordinal"] = ordinal;
    column["characterMaxLength"] = std::move(max_length);
    column["enumValues"] = std::move(enum_values);
    column["checkExpr"] = nullptr;
    if (reference)
        column["foreignKey"] = ordered_json{{"referencedSchema", reference->schema},
                                            {"referencedTable", reference->table},
                                            {"referencedColumn", reference->column}};
    else
        column["foreignKey"] = nullptr;
    column["comment"] = std::move(comment);
    return column;
}

// Takes the first cell of each row, in the order the query returns them. Rows whose first cell is
// NULL or has no text form are left out, so the result can be shorter than the row set.
template <class Pool>
std::expected<std::vector<std::string>, DbError> first_texts(Pool& pool, std::string_view sql,
                                                             const std::vector<Param>& params = {}) {
    auto rows = pool.select(sql, params);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<std::string> texts;
    for (const auto& row : rows->rows)
        if (!row.empty())
            if (auto text = text_of(row.front())) texts.push_back(std::move(*text));
    return texts;
}

template <class Pool>
std::expected<std::vector<std::string>, DbError> qualified_tables(Pool& pool, std::string_view sql) {
    auto rows = pool.select(sql, {});
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& row : rows->rows)
        if (row.size() >= 2) names.emplace_back(text_of(row[0]).value_or(""), text_of(row[1]).value_or(""));
    // Sorted here by bytes, whatever collation the server uses, and as pairs before joining.
    // Schema "a" thus comes before "a-b"; sorted as joined texts, "a-b.x" would come before "a.x",
    // because "-" is less than ".".
    std::ranges::sort(names);
    std::vector<std::string> tables;
    for (const auto& [schema, table] : names) tables.push_back(schema + "." + table);
    return tables;
}

// --- Postgres ---

constexpr std::string_view pg_user_schemas =
    "SELECT schema_name::text FROM information_schema.schemata WHERE schema_name NOT IN "
    "('pg_catalog','information_schema') AND schema_name NOT LIKE 'pg_toast%' AND schema_name NOT LIKE 'pg_temp%' "
    "ORDER BY schema_name";

// Three outcomes besides an error: nullopt when a named schema is not among the user schemas, an
// empty array when the table is not found or is not a table, and otherwise the column list.
std::expected<std::optional<ordered_json>, DbError> pg_columns(driver::PostgresPool& pool, const std::string& table) {
    const auto name = split_table_name(table);
    std::string schema;
    if (name.schema) {
        auto schemas = first_texts(pool, pg_user_schemas);
        if (!schemas) return std::unexpected(std::move(schemas.error()));
        // Never another schema's table under the asked name.
        if (std::ranges::find(*schemas, *name.schema) == schemas->end()) return std::nullopt;
        schema = *name.schema;
    } else {
        // Without a schema the server's search path decides. quote_ident inside the query keeps
        // upper case and special characters of the name intact, and to_regclass gives NULL for an
        // unknown name instead of failing, so a missing table shows up as no row.
        auto found = first_texts(pool,
                                 "SELECT n.nspname::text FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                                 "ON n.oid = c.relnamespace WHERE c.oid = to_regclass(quote_ident($1))",
                                 {Param(name.table)});
        if (!found) return std::unexpected(std::move(found.error()));
        if (found->empty()) return ordered_json::array();
        schema = found->front();
    }
    auto kind = first_texts(pool,
                            "SELECT c.relkind::text FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON "
                            "n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname = $2",
                            {Param(schema), Param(name.table)});
    if (!kind) return std::unexpected(std::move(kind.error()));
    // "r" is an ordinary table and "p" a partitioned one. Views, indexes, sequences and other
    // relations share the same catalogue and are answered with an empty list.
    if (kind->empty() || (kind->front() != "r" && kind->front() != "p")) return ordered_json::array();

    // unnest walks the two key arrays in step, so each column of a composite key is paired with
    // the column it refers to: keys (a, b) referring to (x, y) give the rows a-x and b-y. The four
    // selected columns are in the order reference_of reads them.
    auto references = pool.select(
        "SELECT a.attname::text, fn.nspname::text, ft.relname::text, fa.attname::text FROM pg_catalog.pg_constraint "
        "con JOIN pg_catalog.pg_class t ON t.oid = con.conrelid JOIN pg_catalog.pg_namespace n ON n.oid = "
        "t.relnamespace JOIN pg_catalog.pg_class ft ON ft.oid = con.confrelid JOIN pg_catalog.pg_namespace fn ON "
        "fn.oid = ft.relnamespace CROSS JOIN LATERAL unnest(con.conkey, con.confkey) AS k(col, fcol) JOIN "
        "pg_catalog.pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.col JOIN pg_catalog.pg_attribute "
        "fa ON fa.attrelid = con.confrelid AND fa.attnum = k.fcol WHERE con.contype = 'f' AND n.nspname = $1 AND "
        "t.relname = $2 ORDER BY con.conname",
        {Param(schema), Param(name.table)});
    if (!references) return std::unexpected(std::move(references.error()));
    // The loop below reads these cells by position: 0 name, 1 type, 2 nullable, 3 default, 4
    // ordinal, 5 maximum length, 6 comment, 7 primary key, 8 enum labels. A change to the select
    // list has to be carried over to those indexes and to the row size check.
    auto columns = pool.select(
        "SELECT c.column_name::text, c.data_type::text, c.is_nullable::text, c.column_default::text, "
        "c.ordinal_position::int8, c.character_maximum_length::int8, "
        "col_description(format('%I.%I', c.table_schema, c.table_name)::regclass, c.ordinal_position::int4), "
        "EXISTS (SELECT 1 FROM pg_catalog.pg_index ix JOIN pg_catalog.pg_attribute a ON a.attrelid = ix.indrelid "
        "AND a.attnum = ANY (ix.indkey) WHERE ix.indisprimary AND ix.indrelid = format('%I.%I', c.table_schema, "
        "c.table_name)::regclass AND a.attname = c.column_name), "
        "(SELECT array_to_json(array_agg(e.enumlabel ORDER BY e.enumsortorder))::text FROM pg_catalog.pg_enum e "
        "JOIN pg_catalog.pg_type ty ON ty.oid = e.enumtypid JOIN pg_catalog.pg_namespace tn ON tn.oid = "
        "ty.typnamespace WHERE ty.typname = c.udt_name AND tn.nspname = c.udt_schema) "
        "FROM information_schema.columns c WHERE c.table_schema = $1 AND c.table_name = $2 ORDER BY "
        "c.ordinal_position",
        {Param(schema), Param(name.table)});
    if (!columns) return std::unexpected(std::move(columns.error()));
    ordered_json list = ordered_json::array();
    for (const auto& row : columns->rows) {
        if (row.size() < 9) continue;
        const std::string column = text_of(row[0]).value_or("");
        const auto reference = reference_of(references->rows, column);
        ordered_json enum_values = nullptr;
        if (auto labels = text_of(row[8])) {
            // The labels arrive as one JSON array text. Parsing is told not to throw; a text that
            // does not parse gives a discarded value, which is no array, so enumValues stays null.
            auto parsed = ordered_json::parse(*labels, nullptr, false);
            if (parsed.is_array()) enum_values = std::move(parsed);
        }
        // The comparisons are made on optional texts, so a NULL cell equals neither "YES" nor "t"
        // and reads as false. A missing ordinal becomes 0.
        list.push_back(
            column_object(column, text_of(row[1]).value_or(""), text_of(row[2]) == "YES", optional_text(row[3]),
                          text_of(row[7]) == "t", static_cast<std::uint32_t>(integer_of(row[4]).value_or(0)),
                          optional_number(row[5]), std::move(enum_values), reference, optional_text(row[6])));
    }
    return list;
}

// --- MySQL and MariaDB ---

constexpr std::string_view mysql_user_schemas =
    "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN "
    "('information_schema','mysql','performance_schema','sys') ORDER BY schema_name";

// "enum('a','b''c')" gives a, b'c.
ordered_json mysql_enum_values(std::string_view column_type) {
    // Null marks a column that is not an enum, as opposed to an array of labels.
    if (!column_type.starts_with("enum(")) return nullptr;
    ordered_json values = ordered_json::array();
    std::string current;
    bool quoted = false;
    // Starts at 5, just past "enum(". Outside quotes everything but an opening quote is skipped,
    // which covers the commas and the closing bracket.
    for (std::size_t i = 5; i < column_type.size(); ++i) {
        const char c = column_type[i];
        if (!quoted) {
            if (c == '\'') quoted = true;
            continue;
        }
        // Two quotes in a row inside a label stand for one. In 'b''c' the second quote is followed
        // by a third, so one quote is stored and the index jumps over the pair; this test must
        // come before the one for a closing quote.
        if (c == '\'' && i + 1 < column_type.size() && column_type[i + 1] == '\'') {
            current.push_back('\'');
            ++i;
        } else if (c == '\'') {
            values.push_back(std::move(current));
            // A moved-from string has no guaranteed content, so it is cleared before the next
            // label is collected.
            current.clear();
            quoted = false;
        } else {
            current.push_back(c);
        }
    }
    return values;
}

// Returns a list in every case but an error; unlike the Postgres reader it does not use nullopt
// for an unknown schema.
std::expected<std::optional<ordered_json>, DbError> mysql_columns(driver::MySqlPool& pool, const std::string& table) {
    auto schemas = first_texts(pool, mysql_user_schemas);
    if (!schemas) return std::unexpected(std::move(schemas.error()));
    ordered_json list = ordered_json::array();
    if (schemas->empty()) return list;
    const auto name = split_table_name(table);
    std::string schema = schemas->front();
    // A qualifier that is not a user schema falls back to the first one by name. With schemas
    // "app" and "shop", "shop.t" reads from shop, while "other.t" and plain "t" read from app.
    if (name.schema && std::ranges::find(*schemas, *name.schema) != schemas->end()) schema = *name.schema;
    // Exact byte comparison of the table name, whatever the server's collation says.
    auto found = first_texts(pool,
                             "SELECT table_name FROM information_schema.tables WHERE table_type = 'BASE TABLE' AND "
                             "table_schema = ?",
                             {Param(schema)});
    if (!found) return std::unexpected(std::move(found.error()));
    if (std::ranges::find(*found, name.table) == found->end()) return list;
    auto references = pool.select(
        "SELECT column_name, referenced_table_schema, referenced_table_name, referenced_column_name FROM "
        "information_schema.key_column_usage WHERE referenced_table_name IS NOT NULL AND table_schema = ? AND "
        "table_name = ? ORDER BY constraint_name, ordinal_position",
        {Param(schema), Param(name.table)});
    if (!references) return std::unexpected(std::move(references.error()));
    // Cells 0 to 5 match the Postgres query; here 6 is the comment, 7 the key kind and 8 the full
    // column type, from which the enum labels are cut.
    auto columns = pool.select(
        "SELECT column_name, data_type, is_nullable, column_default, ordinal_position, character_maximum_length, "
        "column_comment, column_key, column_type FROM information_schema.columns WHERE table_schema = ? AND "
        "table_name = ? ORDER BY ordinal_position",
        {Param(schema), Param(name.table)});
    if (!columns) return std::unexpected(std::move(columns.error()));
    for (const auto& row : columns->rows) {
        if (row.size() < 9) continue;
        const std::string column = text_of(row[0]).value_or("");
        const auto reference = reference_of(references->rows, column);
        const std::string comment = text_of(row[6]).value_or("");
        // A column without a comment has an empty text here, which is turned into null so that it
        // looks the same as on Postgres. A key kind of "PRI" marks each column of the primary key,
        // composite ones included.
        list.push_back(column_object(column, text_of(row[1]).value_or(""), text_of(row[2]) == "YES",
                                     optional_text(row[3]), text_of(row[7]) == "PRI",
                                     static_cast<std::uint32_t>(integer_of(row[4]).value_or(0)),
                                     optional_number(row[5]), mysql_enum_values(text_of(row[8]).value_or("")),
                                     reference, comment.empty() ? ordered_json(nullptr) : ordered_json(comment)));
    }
    return list;
}

// --- SQLite ---

constexpr std::string_view sqlite_tables =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name";

std::expected<std::optional<ordered_json>, DbError> sqlite_columns(driver::SqlitePool& pool, const std::string& table) {
    // One schema, "main": any qualifier that is not "main" falls back to it.
    const auto name = split_table_name(table);
    ordered_json list = ordered_json::array();
    auto tables = first_texts(pool, sqlite_tables);
    if (!tables) return std::unexpected(std::move(tables.error()));
    if (std::ranges::find(*tables, name.table) == tables->end()) return list;
    auto references = pool.select("SELECT \"from\", \"table\", \"to\" FROM pragma_foreign_key_list(?)",
                                  {Param(name.table)});
    if (!references) return std::unexpected(std::move(references.error()));
    auto columns = pool.select("SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)",
                               {Param(name.table)});
    if (!columns) return std::unexpected(std::move(columns.error()));
    for (const auto& row : columns->rows) {
        if (row.size() < 6) continue;
        const std::string column = text_of(row[1]).value_or("");
        std::optional<Reference> reference;
        // These rows have three cells and no schema, so reference_of, which asks for four, cannot
        // be used; the schema is filled in as "main". A foreign key declared without a target
        // column has NULL in "to", shown as an empty text.
        for (const auto& ref : references->rows)
            if (ref.size() == 3 && text_of(ref[0]) == column) {
                reference = Reference{"main", text_of(ref[1]).value_or(""), text_of(ref[2]).value_or("")};
                break;
            }
        // pk is 0 outside the primary key and otherwise the column's place in it, so a key on (a,
        // b) gives 1 and 2, and both count. cid starts at 0, and adding 1 gives the 1-based
        // ordinal the other engines report.
        list.push_back(column_object(column, text_of(row[2]).value_or(""), integer_of(row[3]).value_or(0) == 0,
                                     optional_text(row[4]), integer_of(row[5]).value_or(0) > 0,
                                     static_cast<std::uint32_t>(integer_of(row[0]).value_or(0) + 1), nullptr, nullptr,
                                     reference, nullptr));
    }
    return list;
}

// --- MongoDB ---

bool is_system_database(const std::string& name) { return name == "admin" || name == "config" || name == "local"; }

// Leaves out the server's own databases and sorts the rest, so the first entry, which
// mongo_columns falls back to, does not depend on the server's order.
std::expected<std::vector<std::string>, DbError> mongo_databases(driver::MongoClient& client) {
    auto names = client.database_names();
    if (!names) return names;
    std::erase_if(*names, is_system_database);
    std::ranges::sort(*names);
    return names;
}

// Plain JSON kinds are tested first. What remains is an object, and its marker key tells the BSON
// type: {"$oid": ...} gives "objectId", while an object with none of these keys is an embedded
// document.
std::string mongo_type_name(const ordered_json& value) {
    if (value.is_string()) return "string";
    if (value.is_boolean()) return "bool";
    if (value.is_number_integer()) return "int";
    if (value.is_number_float()) return "double";
    if (value.is_array()) return "array";
    if (value.is_null()) return "null";
    if (value.contains("$oid")) return "objectId";
    if (value.contains("$date")) return "date";
    if (value.contains("$numberDecimal")) return "decimal";
    if (value.contains("$binary")) return "binData";
    return "object";
}

// Fields of a sample of the collection, in order of first appearance.
std::expected<std::optional<ordered_json>, DbError> mongo_columns(driver::MongoClient& client,
                                                                  const std::string& table) {
    auto databases = mongo_databases(client);
    if (!databases) return std::unexpected(std::move(databases.error()));
    ordered_json list = ordered_json::array();
    if (databases->empty()) return list;
    const auto name = split_table_name(table);
    std::string database = databases->front();
    // Same fallback as for MySQL: an unknown qualifier reads from the first database in sorted
    // order.
    if (name.schema && std::ranges::find(*databases, *name.schema) != databases->end()) database = *name.schema;
    auto collections = client.collection_names(database);
    if (!collections) return std::unexpected(std::move(collections.error()));
    if (std::ranges::find(*collections, name.table) == collections->end()) return list;
    auto documents = client.find_documents(database, name.table, 0, 100);
    if (!documents) return std::unexpected(std::move(documents.error()));
    // What the sample tells about one top-level field. The type is the one of its first
    // appearance, so a field first met as null stays "null" even if later documents hold a string.
    struct Field {
        std::string name, type;
        std::size_t seen = 0;
        bool null_seen = false;
    };
    std::vector<Field> fields;
    for (const auto& bytes : *documents) {
        // Kept in a named variable because items() only refers to the document, which has to live
        // as long as the inner loop.
        const auto document = driver::bson_document_to_json(bytes);
        for (const auto& [key, value] : document.items()) {
            // A linear search over a vector keeps the fields in the order they were first met,
            // which later becomes their ordinal.
            auto it = std::ranges::find(fields, key, &Field::name);
            if (it == fields.end()) it = fields.insert(fields.end(), Field{key, mongo_type_name(value)});
            ++it->seen;
            it->null_seen = it->null_seen || value.is_null();
        }
    }
    std::uint32_t ordinal = 0;
    for (const auto& field : fields) {
        // A field is nullable if it was null once or is absent from some document: with 4
        // documents read, a field seen 3 times is nullable, and one seen 4 times without a null is
        // not.
        const bool nullable = field.null_seen || field.seen < documents->size();
        list.push_back(column_object(field.name, field.type, nullable, nullptr, field.name == "_id", ++ordinal, nullptr,
                                     nullptr, std::nullopt, nullptr));
    }
    return list;
}

}  // namespace

Task<std::expected<std::vector<std::string>, DbError>> list_databases(DbHandle handle) {
    using Result = std::expected<std::vector<std::string>, DbError>;
    // This alternative is answered at once with the names db0 to db15, without a trip to the
    // blocking pool.
    if (handle.index() == 4) {
        std::vector<std::string> names;
        for (int i = 0; i < 16; ++i) names.push_back("db" + std::to_string(i));
        co_return names;
    }
    // The captures are references into the coroutine's frame. handle is a by-value parameter, so
    // it and the pool it shares stay alive until the awaited work is done. As the lambda is
    // noexcept, an exception that leaves it ends the program; failures have to come back as
    // DbError.
    auto work = [&]() noexcept -> Result {
        // std::visit needs a branch for every alternative, all with the same return type, so the
        // Redis branch has to exist as well.
        return std::visit(
            Overloaded{
                [](const std::shared_ptr<driver::PostgresPool>& pool) -> Result {
                    return first_texts(*pool,
                                       "SELECT datname::text FROM pg_database WHERE datistemplate = false ORDER BY "
                                       "datname");
                },
                [](const std::shared_ptr<driver::MySqlPool>& pool) -> Result {
                    return first_texts(*pool, "SHOW DATABASES");
                },
                [](const std::shared_ptr<driver::SqlitePool>&) -> Result { return std::vector<std::string>{"main"}; },
                [](const std::shared_ptr<driver::MongoClient>& client) -> Result { return client->database_names(); },
                [](const std::shared_ptr<driver::RedisClient>&) -> Result { return std::vector<std::string>{}; },
            },
            handle);
    };
    co_return co_await util::run_blocking(work);
}

Task<std::expected<std::vector<std::string>, DbError>> list_tables(DbHandle handle) {
    using Result = std::expected<std::vector<std::string>, DbError>;
    if (handle.index() == 4) co_return std::vector<std::string>{};
    auto work = [&]() noexcept -> Result {
        return std::visit(
            Overloaded{
                [](const std::shared_ptr<driver::PostgresPool>& pool) -> Result {
                    return qualified_tables(
                        *pool,
                        "SELECT table_schema::text, table_name::text FROM information_schema.tables WHERE "
                        "table_type = 'BASE TABLE' AND table_schema NOT IN ('pg_catalog','information_schema') AND "
                        "table_schema NOT LIKE 'pg_toast%' AND table_schema NOT LIKE 'pg_temp%'");
                },
                [](const std::shared_ptr<driver::MySqlPool>& pool) -> Result {
                    return qualified_tables(
                        *pool,
                        "SELECT table_schema, table_name FROM information_schema.tables WHERE table_type = 'BASE "
                        "TABLE' AND table_schema NOT IN ('information_schema','mysql','performance_schema','sys')");
                },
                [](const std::shared_ptr<driver::SqlitePool>& pool) -> Result {
                    auto names = first_texts(*pool, sqlite_tables);
                    if (!names) return names;
                    // The prefix gives SQLite names the same "schema.table" form as the other
                    // engines, so the splitting in list_columns works on them too.
                    for (auto& name : *names) name = "main." + name;
                    return names;
                },
                [](const std::shared_ptr<driver::MongoClient>& client) -> Result {
                    auto databases = mongo_databases(*client);
                    if (!databases) return databases;
                    std::vector<std::string> tables;
                    for (const auto& database : *databases) {
                        auto collections = client->collection_names(database);
                        // One database that cannot be read fails the whole listing; the names
                        // gathered so far are dropped.
                        if (!collections) return std::unexpected(std::move(collections.error()));
                        std::ranges::sort(*collections);
                        // Databases are already sorted, so the result is ordered by database, then
                        // by collection. A collection with dots survives the round trip: "shop"
                        // and "a.b" give "shop.a.b", which splits at the first dot into the same
                        // two names.
                        for (const auto& collection : *collections) tables.push_back(database + "." + collection);
                    }
                    return tables;
                },
                [](const std::shared_ptr<driver::RedisClient>&) -> Result { return std::vector<std::string>{}; },
            },
            handle);
    };
    co_return co_await util::run_blocking(work);
}

// The outer optional is empty only when Postgres was asked for a schema outside its user schemas;
// the other branches give an array, possibly empty.
Task<std::expected<std::optional<ordered_json>, DbError>> list_columns(DbHandle handle, std::string table) {
    using Result = std::expected<std::optional<ordered_json>, DbError>;
    if (handle.index() == 4) co_return ordered_json::array();
    // table is captured by reference as well; it was passed by value, so it lives in the coroutine
    // frame while the blocking work reads it.
    auto work = [&]() noexcept -> Result {
        return std::visit(
            Overloaded{
                [&](const std::shared_ptr<driver::PostgresPool>& pool) { return pg_columns(*pool, table); },
                [&](const std::shared_ptr<driver::MySqlPool>& pool) { return mysql_columns(*pool, table); },
                [&](const std::shared_ptr<driver::SqlitePool>& pool) { return sqlite_columns(*pool, table); },
                [&](const std::shared_ptr<driver::MongoClient>& client) { return mongo_columns(*client, table); },
                [](const std::shared_ptr<driver::RedisClient>&) -> Result { return ordered_json::array(); },
            },
            handle);
    };
    co_return co_await util::run_blocking(work);
}

}  // namespace kestrova::db::browse
