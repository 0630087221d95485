/*
 * Plain value types that the readers fill and the record layer describes field by field. A
 * DbSchema maps each schema name to its SchemaObjects, which hold tables, views and routines by
 * name; a TableSchema in turn holds lists of columns, keys, indexes, checks and triggers. Each
 * record has a matching Schema specialization further down that ties a JSON name to a member. A
 * member added to a struct is therefore not part of the described record until it is listed there
 * too.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record/schema.hpp"

// The structure of one database as every engine reader describes it. Maps are
// keyed by name in byte order (std::string compares as unsigned bytes); lists
// keep the engine's order. The records below are also the schema route's JSON.
namespace kestrova::db::introspect {

template <class V>
using NameMap = std::map<std::string, V>;

// The short form of a foreign key, carried by the column itself. It has room for one referenced
// column and no update or delete rule; ForeignKeySchema holds the full key.
struct ColumnForeignKey {
    std::string referencedSchema;
    std::string referencedTable;
    std::string referencedColumn;
    // The defaulted comparisons go member by member and lists compare in order, so the same
    // entries in another order are not equal.
    friend bool operator==(const ColumnForeignKey&, const ColumnForeignKey&) = default;
};

struct ColumnSchema {
    std::string name;
    std::string dataType;
    // Starts true, so a reader that has no nullability to report, such as the MongoDB one, leaves
    // the column nullable.
    bool nullable = true;
    // Absent means no default was reported, which differs from a default that is an empty string.
    std::optional<std::string> defaultValue;
    bool isPk = false;
    // The base depends on the engine: MySQL positions start at 1, while the MongoDB reader counts
    // from 0.
    std::uint32_t ordinal = 0;
    // Absent when the engine reports no length or one that does not fit 32 bits.
    std::optional<std::uint32_t> characterMaxLength;
    // The MySQL reader sets this for enum and set columns only. It can be present but empty when
    // no value could be read from the column type.
    std::optional<std::vector<std::string>> enumValues;
    // The MySQL reader leaves this absent and lists checks on the table instead, under
    // checkConstraints.
    std::optional<std::string> checkExpr;
    // Filled by link_single_column_keys, so a column that is only part of a composite key has
    // none.
    std::optional<ColumnForeignKey> foreignKey;
    std::optional<std::string> comment;
    friend bool operator==(const ColumnSchema&, const ColumnSchema&) = default;
};

// A whole foreign key, composite ones included. The columns and referencedColumns lists must run
// in the same order, since link_single_column_keys pairs their first entries.
struct ForeignKeySchema {
    std::string name;
    std::vector<std::string> columns;
    std::string referencedSchema;
    std::string referencedTable;
    std::vector<std::string> referencedColumns;
    std::string onUpdate;
    std::string onDelete;
    friend bool operator==(const ForeignKeySchema&, const ForeignKeySchema&) = default;
};

// The order of columns is the key order of the index and has meaning: an index on (a, b) is not
// one on (b, a). Columns that are merely stored with the index belong in includeColumns.
struct IndexSchema {
    std::string name;
    std::vector<std::string> columns;
    bool unique = false;
    std::optional<std::string> algorithm;
    // Stays absent for an index read from MySQL, as does any entry in includeColumns.
    std::optional<std::string> condition;
    std::vector<std::string> includeColumns;
    std::optional<std::string> comment;
    friend bool operator==(const IndexSchema&, const IndexSchema&) = default;
};

struct CheckConstraintSchema {
    std::string name;
    std::string expression;
    friend bool operator==(const CheckConstraintSchema&, const CheckConstraintSchema&) = default;
};

// The texts are the engine's own words; MySQL gives an event such as INSERT and a timing such as
// BEFORE.
struct TriggerSchema {
    std::string name;
    std::string event;
    std::string timing;
    std::string statement;
    friend bool operator==(const TriggerSchema&, const TriggerSchema&) = default;
};

// For MySQL, kind and language are lower-cased, arguments stays empty, and returnType is empty for
// a procedure.
struct RoutineSchema {
    std::string name;
    std::string kind;
    std::string arguments;
    std::string returnType;
    std::string language;
    friend bool operator==(const RoutineSchema&, const RoutineSchema&) = default;
};

// A table, view or collection; its name is the key it is stored under.
struct TableSchema {
    std::vector<ColumnSchema> columns;
    // Column names in key order; empty when the table has no primary key.
    std::vector<std::string> primaryKeys;
    // Includes the single-column keys that are also copied onto their columns.
    std::vector<ForeignKeySchema> foreignKeys;
    std::vector<IndexSchema> indexes;
    std::vector<CheckConstraintSchema> checkConstraints;
    std::vector<TriggerSchema> triggers;
    std::optional<std::string> comment;
    friend bool operator==(const TableSchema&, const TableSchema&) = default;
};

// Tables and views share one record type, and the map an entry sits in is what tells them apart.
struct SchemaObjects {
    NameMap<TableSchema> tables;
    NameMap<TableSchema> views;
    // Keyed by name alone, so a schema holds one entry per routine name.
    NameMap<RoutineSchema> functions;
    friend bool operator==(const SchemaObjects&, const SchemaObjects&) = default;
};

// Schema (MongoDB: database) name to its contents.
using DbSchema = NameMap<SchemaObjects>;

// The schema route's answer: {"schemas": {...}}.
struct SchemaDocument {
    DbSchema schemas;
};

// Sets each column's foreignKey from the first foreign key whose only column
// it is, when that key names a referenced column.
void link_single_column_keys(TableSchema& table);

}  // namespace kestrova::db::introspect

namespace kestrova::record {

// The quoted names are what a reader of the JSON sees, while the member pointers are checked by
// the compiler. Renaming a member breaks the build here, but changing a quoted name silently
// changes the output.
template <>
struct Schema<db::introspect::ColumnForeignKey> {
    using R = db::introspect::ColumnForeignKey;
    static constexpr std::string_view type_name = "ColumnForeignKey";
    static constexpr auto fields = record::fields(field("referencedSchema", &R::referencedSchema),
                                                  field("referencedTable", &R::referencedTable),
                                                  field("referencedColumn", &R::referencedColumn));
};

template <>
struct Schema<db::introspect::ColumnSchema> {
    using R = db::introspect::ColumnSchema;
    static constexpr std::string_view type_name = "ColumnSchema";
    // Optional members are listed like the others; whether they hold a value is a matter of each
    // record, not of this list.
    static constexpr auto fields = record::fields(
        field("name", &R::name), field("dataType", &R::dataType), field("nullable", &R::nullable),
        field("defaultValue", &R::defaultValue), field("isPk", &R::isPk), field("ordinal", &R::ordinal),
        field("characterMaxLength", &R::characterMaxLength), field("enumValues", &R::enumValues),
        field("checkExpr", &R::checkExpr), field("foreignKey", &R::foreignKey), field("comment", &R::comment));
};

template <>
struct Schema<db::introspect::ForeignKeySchema> {
    using R = db::introspect::ForeignKeySchema;
    static constexpr std::string_view type_name = "ForeignKeySchema";
    static constexpr auto fields = record::fields(
        field("name", &R::name), field("columns", &R::columns), field("referencedSchema", &R::referencedSchema),
        field("referencedTable", &R::referencedTable), field("referencedColumns", &R::referencedColumns),
        field("onUpdate", &R::onUpdate), field("onDelete", &R::onDelete));
};

template <>
struct Schema<db::introspect::IndexSchema> {
    using R = db::introspect::IndexSchema;
    static constexpr std::string_view type_name = "IndexSchema";
    static constexpr auto fields = record::fields(
        field("name", &R::name), field("columns", &R::columns), field("unique", &R::unique),
        field("algorithm", &R::algorithm), field("condition", &R::condition),
        field("includeColumns", &R::includeColumns), field("comment", &R::comment));
};

template <>
struct Schema<db::introspect::CheckConstraintSchema> {
    using R = db::introspect::CheckConstraintSchema;
    static constexpr std::string_view type_name = "CheckConstraintSchema";
    static constexpr auto fields = record::fields(field("name", &R::name), field("expression", &R::expression));
};

template <>
struct Schema<db::introspect::TriggerSchema> {
    using R = db::introspect::TriggerSchema;
    static constexpr std::string_view type_name = "TriggerSchema";
    static constexpr auto fields = record::fields(field("name", &R::name), field("event", &R::event),
                                                  field("timing", &R::timing), field("statement", &R::statement));
};

template <>
struct Schema<db::introspect::RoutineSchema> {
    using R = db::introspect::RoutineSchema;
    static constexpr std::string_view type_name = "RoutineSchema";
    static constexpr auto fields = record::fields(field("name", &R::name), field("kind", &R::kind),
                                                  field("arguments", &R::arguments),
                                                  field("returnType", &R::returnType), field("language", &R::language));
};

// The element types of these lists have their own specializations above, so the description nests
// down to single strings and numbers.
template <>
struct Schema<db::introspect::TableSchema> {
    using R = db::introspect::TableSchema;
    static constexpr std::string_view type_name = "TableSchema";
    static constexpr auto fields = record::fields(field("columns", &R::columns), field("primaryKeys", &R::primaryKeys),
                                                  field("foreignKeys", &R::foreignKeys), field("indexes", &R::indexes),
                                                  field("checkConstraints", &R::checkConstraints),
                                                  field("triggers", &R::triggers), field("comment", &R::comment));
};

template <>
struct Schema<db::introspect::SchemaObjects> {
    using R = db::introspect::SchemaObjects;
    static constexpr std::string_view type_name = "SchemaObjects";
    static constexpr auto fields = record::fields(field("tables", &R::tables), field("views", &R::views),
                                                  field("functions", &R::functions));
};

// DbSchema is only an alias for a map and has no specialization, so this wrapper gives the
// document a named record as its root.
template <>
struct Schema<db::introspect::SchemaDocument> {
    using R = db::introspect::SchemaDocument;
    static constexpr std::string_view type_name = "SchemaDocument";
    static constexpr auto fields = record::fields(field("schemas", &R::schemas));
};

}  // namespace kestrova::record
