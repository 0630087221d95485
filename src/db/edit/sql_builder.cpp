/*
 * Turns grid edit ops into parameterised SQL statements and, for a whole request, into a plan with
 * a strategy and a warning. plan_sql_edits picks the strategies once from the key columns, then
 * build_statement passes each op to the builder for its kind. A builder keeps a local Statement
 * that collects values while the text asks for placeholders, so conditions and items must be
 * composed in the order they appear in the SQL. Refusals come back as invalid-input errors, and
 * the first one ends the plan. No state outlives a call.
 */
#include "db/edit/sql_builder.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "db/browse/identifier_quote.hpp"
#include "db/edit_op.hpp"

namespace kestrova::db::edit {

namespace {

using Map = record::OrderedMap<record::RawJson>;

bool is_mysql(DbDriver driver) { return driver == DbDriver::mysql || driver == DbDriver::mariadb; }

DbError refuse(std::string text) { return DbError::invalid_input(std::move(text)); }

// The statement being written: its parameters and their placeholders.
class Statement {
public:
    explicit Statement(DbDriver driver) : driver_(driver) {}

    // The value is stored before the count is read, so PostgreSQL numbers start at 1 and the third
    // bind returns "$3". The other engines match "?" by position, so calls must follow the order
    // of the placeholders in the text.
    std::string bind(const record::RawJson& value) {
        params_.push_back(value);
        if (driver_ == DbDriver::postgres) return "$" + std::to_string(params_.size());
        return "?";
    }
    std::string name(std::string_view column) const { return browse::quote_ident(driver_, column); }
    void drop_params() { params_.clear(); }
    // Moves the parameters out, so this has to be the last use of the object.
    BuiltStatement finish(std::string sql) { return {std::move(sql), std::move(params_)}; }
    DbDriver driver() const { return driver_; }

private:
    DbDriver driver_;
    std::vector<record::RawJson> params_;
};

// Byte order of the names, never the map's own order, so both builds agree.
std::vector<const Map::value_type*> sorted(const Map& map) {
    // The pointers lead into the map, which must stay alive and unchanged while the result is in
    // use.
    std::vector<const Map::value_type*> out;
    for (const auto& entry : map) out.push_back(&entry);
    std::ranges::sort(out, [](const auto* a, const auto* b) { return a->first < b->first; });
    return out;
}

// An empty list gives an empty text, so callers that need a condition or an item must check their
// input first.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// The grid shows byte data as "[BLOB n bytes]": such a cell cannot find its row.
bool is_blob_placeholder(const record::RawJson& value) {
    if (!value.get().is_string()) return false;
    const auto& text = value.get().get_ref<const std::string&>();
    constexpr std::string_view head = "[BLOB ", tail = " bytes]";
    // The size test stops the two ends from sharing the space: "[BLOB bytes]" has 12 characters
    // and passes both other tests, yet head and tail need 13. Without it the length computed below
    // would wrap around. "[BLOB 12 bytes]" has 15 characters, which leaves the two digits.
    if (!text.starts_with(head) || !text.ends_with(tail) || text.size() <= head.size() + tail.size()) return false;
    const std::string_view digits(text.data() + head.size(), text.size() - head.size() - tail.size());
    return std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

// Builds one condition per key column in the order of keys, which fixes the order of the bound
// values. Extra entries in pkValues are ignored, while a missing one is refused, because leaving
// its condition out would widen the match to other rows.
std::expected<std::string, DbError> key_conditions(Statement& s, const EditOp& op,
                                                   const std::vector<std::string>& keys) {
    std::vector<std::string> parts;
    for (const auto& column : keys) {
        auto it = op.pkValues.find(column);
        if (it == op.pkValues.end()) return std::unexpected(refuse("missing PK value for column '" + column + "'"));
        // In SQL a comparison with NULL is never true, so null needs its own form. It binds
        // nothing, and later PostgreSQL numbers do not skip one.
        if (it->second.get().is_null()) {
            parts.push_back(s.name(column) + " IS NULL");
        } else if (s.driver() == DbDriver::postgres) {
            // Both sides are compared as text, so the type of the bound value need not equal the
            // column's: the number 7 finds an integer key 7 through '7'.
            parts.push_back(s.name(column) + "::text = " + s.bind(it->second) + "::text");
        } else {
            parts.push_back(s.name(column) + " = " + s.bind(it->second));
        }
    }
    return joined(parts, " AND ");
}

std::expected<std::string, DbError> rowid_condition(Statement& s, const EditOp& op) {
    auto it = op.pkValues.find("rowid");
    if (it == op.pkValues.end())
        return std::unexpected(refuse("SQLite rowid fallback requires a 'rowid' entry in pkValues"));
    return "rowid = " + s.bind(it->second);
}

// Identifies a row by its whole old content. A rowFull of b = null and a = 5 gives, quoting aside,
// "a = ? AND b IS NULL" with the single parameter 5. An empty map is refused because it would
// leave WHERE without a condition.
std::expected<std::string, DbError> all_column_conditions(Statement& s, const EditOp& op) {
    if (op.rowFull.empty()) return std::unexpected(refuse("all-column WHERE fallback requires rowFull"));
    std::vector<std::string> parts;
    for (const auto* entry : sorted(op.rowFull)) {
        if (is_blob_placeholder(entry->second))
            return std::unexpected(refuse("rowFull column '" + entry->first +
                                          "' holds a placeholder instead of its bytes; the row cannot be matched"));
        if (entry->second.get().is_null())
            parts.push_back(s.name(entry->first) + " IS NULL");
        else
            parts.push_back(s.name(entry->first) + " = " + s.bind(entry->second));
    }
    return joined(parts, " AND ");
}

// MySQL can stop after the first of several equal rows; the executor checks the others.
std::string one_row_limit(const Statement& s, EditStrategy strategy) {
    return strategy == EditStrategy::all_columns_where && is_mysql(s.driver()) ? " LIMIT 1" : "";
}

}  // namespace

SqlStrategies choose_sql_strategies(const std::vector<std::string>& keys, DbDriver driver) {
    // A key wins on every engine; the driver matters just for tables without one.
    if (!keys.empty()) return {EditStrategy::primary_key, EditStrategy::primary_key};
    if (driver == DbDriver::sqlite) return {EditStrategy::rowid, EditStrategy::rowid};
    // MySQL too: REPLACE INTO would delete and re-insert, duplicating or losing rows.
    return {EditStrategy::all_columns_where, EditStrategy::all_columns_where};
}

std::expected<BuiltStatement, DbError> build_delete(DbDriver driver, std::string_view table, const EditOp& op,
                                                    EditStrategy strategy, const std::vector<std::string>& keys) {
    Statement s(driver);
    // Starts as an empty text, not as an error. Each case below must therefore assign it or
    // return, or the statement would end in a bare WHERE.
    std::expected<std::string, DbError> where;
    switch (strategy) {
    case EditStrategy::primary_key:
        // With no key columns key_conditions would succeed with an empty text, so the check has to
        // come before it.
        if (keys.empty()) return std::unexpected(refuse("build_delete: PrimaryKey strategy requires non-empty pks"));
        where = key_conditions(s, op, keys);
        break;
    case EditStrategy::rowid: where = rowid_condition(s, op); break;
    case EditStrategy::replace_all_columns:
        return std::unexpected(
            refuse("build_delete: ReplaceAllColumns is insert-shaped only; use AllColumnsWhere for "
                   "MySQL/MariaDB no-PK DELETE"));
    case EditStrategy::all_columns_where: where = all_column_conditions(s, op); break;
    case EditStrategy::mongo_id_set:
    case EditStrategy::redis_type:
        return std::unexpected(refuse("build_delete is SQL-only; use mongo_preview / redis_preview"));
    }
    if (!where) return std::unexpected(std::move(where.error()));
    return s.finish("DELETE FROM " + browse::quote_qualified(driver, table) + " WHERE " + *where +
                    one_row_limit(s, strategy));
}

std::expected<BuiltStatement, DbError> build_insert(DbDriver driver, std::string_view table, const EditOp& op) {
    // The map is optional, so an absent one and an empty one are told apart in the message.
    if (!op.values) return std::unexpected(refuse("insert op has no values map"));
    if (op.values->empty()) return std::unexpected(refuse("insert op has empty values map"));
    Statement s(driver);
    std::vector<std::string> columns, placeholders;
    // One pass fills both lists, which keeps each name level with its placeholder. Values b = 2
    // and a = 1 become columns a, b with parameters 1, 2.
    for (const auto* entry : sorted(*op.values)) {
        columns.push_back(s.name(entry->first));
        placeholders.push_back(s.bind(entry->second));
    }
    return s.finish("INSERT INTO " + browse::quote_qualified(driver, table) + " (" + joined(columns, ", ") +
                    ") VALUES (" + joined(placeholders, ", ") + ")");
}

std::expected<BuiltStatement, DbError> build_update(DbDriver driver, std::string_view table, const EditOp& op,
                                                    EditStrategy strategy, const std::vector<std::string>& keys) {
    // Refused here because an empty map would leave nothing between SET and WHERE.
    if (op.set.empty()) return std::unexpected(refuse("edit op has empty SET map"));
    Statement s(driver);
    std::vector<std::string> items;
    // The SET values are bound before the conditions because SET stands first in the text. On
    // PostgreSQL, two set columns take $1 and $2, and a single key column then takes $3.
    for (const auto* entry : sorted(op.set)) items.push_back(s.name(entry->first) + " = " + s.bind(entry->second));
    std::expected<std::string, DbError> where;
    switch (strategy) {
    case EditStrategy::primary_key: where = key_conditions(s, op, keys); break;
    case EditStrategy::rowid: where = rowid_condition(s, op); break;
    case EditStrategy::all_columns_where: where = all_column_conditions(s, op); break;
    case EditStrategy::replace_all_columns:
        return std::unexpected(refuse("build_update: ReplaceAllColumns is not used; use AllColumnsWhere"));
    case EditStrategy::mongo_id_set:
    case EditStrategy::redis_type:
        return std::unexpected(refuse("build_update is SQL-only; use mongo_preview / redis_preview"));
    }
    if (!where) return std::unexpected(std::move(where.error()));
    return s.finish("UPDATE " + browse::quote_qualified(driver, table) + " SET " + joined(items, ", ") + " WHERE " +
                    *where + one_row_limit(s, strategy));
}

std::expected<BuiltStatement, DbError> build_statement(DbDriver driver, std::string_view table, const EditOp& op,
                                                       SqlStrategies strategies, const std::vector<std::string>& keys) {
    // An insert has no row to find, so it uses neither the strategies nor the keys.
    switch (op.kind) {
    case EditKind::update: return build_update(driver, table, op, strategies.update, keys);
    case EditKind::insert: return build_insert(driver, table, op);
    case EditKind::delete_: return build_delete(driver, table, op, strategies.remove, keys);
    }
    return build_update(driver, table, op, strategies.update, keys);
}

std::expected<EditPreview, DbError> plan_sql_edits(DbDriver driver, std::string_view table,
                                                   const std::vector<EditOp>& ops,
                                                   const std::vector<std::string>& keys) {
    const auto strategies = choose_sql_strategies(keys, driver);
    EditPreview plan;
    // These record which kinds of op lacked a key. Inserts set neither flag, so a request of
    // inserts alone carries no warning.
    bool keyless_update = false, keyless_delete = false;
    for (const auto& op : ops) {
        auto built = build_statement(driver, table, op, strategies, keys);
        // One refused op discards the statements already planned, so a caller gets a full plan or
        // an error.
        if (!built) return std::unexpected(std::move(built.error()));
        plan.statements.push_back({std::move(built->sql), std::move(built->params)});
        keyless_update |= keys.empty() && op.kind == EditKind::update;
        keyless_delete |= keys.empty() && op.kind == EditKind::delete_;
    }
    // The plan has room for one strategy: the delete one is reported if keyless deletes occur
    // without keyless updates, otherwise the update one.
    plan.strategy = keyless_delete && !keyless_update ? strategies.remove : strategies.update;
    // The chain sets one warning at most, and an update goes before a delete. A keyless request
    // with both kinds therefore shows the update text.
    if (keyless_update && strategies.update == EditStrategy::rowid)
        plan.warning =
            "Table has no primary key; using SQLite rowid. Make sure the row was fetched with `SELECT rowid "
            "AS __rowid, *`.";
    else if (keyless_update)
        plan.warning =
            "Table has no primary key; using all-column WHERE match. This is slow on large tables and may "
            "match multiple rows if duplicates exist.";
    else if (keyless_delete && strategies.remove == EditStrategy::all_columns_where)
        plan.warning =
            "Table has no primary key; DELETE uses all-column WHERE match. May affect multiple rows if "
            "duplicates exist.";
    else if (keyless_delete)
        plan.warning = "Table has no primary key; DELETE uses SQLite rowid.";
    return plan;
}

}  // namespace kestrova::db::edit
