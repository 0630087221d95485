/*
 * Looks up cells by label, converts them to typed values, and folds foreign key rows into one
 * entry per key. A reader by label goes through cell(), which resolves the label with column(),
 * then checks kind and presence before it converts. Among these readers, optional_text alone tells
 * NULL apart from a refused read.
 */
#include "db/schema/catalog_rows.hpp"

#include <charconv>
#include <memory>

#include "util/ascii_text.hpp"

namespace kestrova::db::introspect {

namespace {

bool is_integer(CellKind kind) { return kind == CellKind::signed_integer || kind == CellKind::unsigned_integer; }

// The whole text must be one number in the range of N: "12a", an empty text and an overflow are
// refused, and so is "-1" when N is unsigned.
template <class N>
std::optional<N> parse_number(const std::string& text) {
    N value{};
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::size_t> CatalogRows::column(std::string_view label) const {
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (labels[i] == label) return i;
    // Runs only after the exact pass, so an exact match anywhere wins over an earlier label that
    // differs in case.
    if (labels_ignore_case)
        for (std::size_t i = 0; i < labels.size(); ++i)
            if (util::ascii_iequals(labels[i], label)) return i;
    return std::nullopt;
}

const CatalogCell* CatalogRow::cell(std::string_view label) const {
    auto index = rows_.column(label);
    if (!index) return nullptr;
    return &rows_.rows[index_][*index];
}

std::optional<std::string> CatalogRow::text(std::string_view label) const {
    const auto* c = cell(label);
    if (!c || c->kind != CellKind::text || !c->value) return std::nullopt;
    return c->value;
}

std::optional<std::optional<std::string>> CatalogRow::optional_text(std::string_view label) const {
    const auto* c = cell(label);
    if (!c) return std::nullopt;
    // NULL is answered before the kind is checked, because a SQLite NULL cell carries the kind
    // other and would otherwise count as a refused read.
    if (!c->value) return std::optional<std::string>();
    if (c->kind != CellKind::text) return std::nullopt;
    return c->value;
}

std::optional<std::int64_t> CatalogRow::signed_integer(std::string_view label) const {
    const auto* c = cell(label);
    // Either integer kind is accepted and the parse decides: an unsigned column holding 5 reads as
    // 5, one holding 18446744073709551615 is out of range and absent.
    if (!c || !is_integer(c->kind) || !c->value) return std::nullopt;
    return parse_number<std::int64_t>(*c->value);
}

std::optional<std::uint64_t> CatalogRow::unsigned_integer(std::string_view label) const {
    const auto* c = cell(label);
    if (!c || !is_integer(c->kind) || !c->value) return std::nullopt;
    return parse_number<std::uint64_t>(*c->value);
}

std::optional<bool> CatalogRow::boolean(std::string_view label) const {
    const auto* c = cell(label);
    if (!c || c->kind != CellKind::boolean || !c->value) return std::nullopt;
    if (*c->value == "t") return true;
    if (*c->value == "f") return false;
    return std::nullopt;
}

std::optional<std::string> CatalogRow::text_at(std::size_t position) const {
    const auto& row = rows_.rows[index_];
    if (position >= row.size() || row[position].kind != CellKind::text) return std::nullopt;
    return row[position].value;
}

void read_foreign_keys(const RowsByTable& rows, const std::string& table_name, TableSchema& table) {
    std::map<std::string, ForeignKeySchema> keys;
    rows.for_table(table_name, [&](const CatalogRow& row) {
        const std::string name = row.text_or_empty("constraint_name");
        // Rows of one constraint share an entry: a key on (a, b) arrives as two rows, the first
        // sets the names and rules, and both add a column pair.
        auto [it, inserted] = keys.try_emplace(name);
        if (inserted) {
            it->second.name = name;
            it->second.referencedSchema = row.text_or_empty("referenced_schema");
            it->second.referencedTable = row.text_or_empty("referenced_table");
            it->second.onUpdate = row.text_or_empty("update_rule");
            it->second.onDelete = row.text_or_empty("delete_rule");
        }
        // Both lists grow by one per row, with an empty text for a refused read, so equal
        // positions stay paired.
        it->second.columns.push_back(row.text_or_empty("column_name"));
        it->second.referencedColumns.push_back(row.text_or_empty("referenced_column"));
    });
    for (auto& [name, key] : keys) table.foreignKeys.push_back(std::move(key));
}

}  // namespace kestrova::db::introspect
