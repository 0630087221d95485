#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/schema/model.hpp"

struct pg_conn;
struct st_mysql;
struct sqlite3;

// The rows of one catalogue statement as the schema readers read them: each
// value is the server's text (absent for NULL) with the kind of its column, so
// a typed read can refuse a value of another kind. A refused read is no error:
// the reader takes its fixed default.
namespace kestrova::db::introspect {

enum class CellKind : std::uint8_t { text, signed_integer, unsigned_integer, boolean, other };

struct CatalogCell {
    std::optional<std::string> value;
    CellKind kind = CellKind::other;
};

struct CatalogRows {
    std::vector<std::string> labels;
    std::vector<std::vector<CatalogCell>> rows;
    // MySQL and MariaDB spell the same column's label in different case.
    bool labels_ignore_case = false;

    std::optional<std::size_t> column(std::string_view label) const;
};

// One row, read by label.
class CatalogRow {
public:
    CatalogRow(const CatalogRows& rows, std::size_t index) : rows_(rows), index_(index) {}

    // A non-NULL text value.
    std::optional<std::string> text(std::string_view label) const;
    std::string text_or_empty(std::string_view label) const { return text(label).value_or(std::string()); }
    // A text or NULL: the outer absence is a refused read, the inner one NULL.
    std::optional<std::optional<std::string>> optional_text(std::string_view label) const;
    std::optional<std::int64_t> signed_integer(std::string_view label) const;
    std::optional<std::uint64_t> unsigned_integer(std::string_view label) const;
    std::optional<bool> boolean(std::string_view label) const;
    // The value at a position read as text, whatever its label.
    std::optional<std::string> text_at(std::size_t position) const;

private:
    const CatalogCell* cell(std::string_view label) const;
    const CatalogRows& rows_;
    std::size_t index_;
};

// The rows of a statement run once per schema, grouped by the table each
// names under the label "table_name"; a table's rows keep their order.
class RowsByTable {
public:
    explicit RowsByTable(CatalogRows rows) : rows_(std::move(rows)) {
        for (std::size_t r = 0; r < rows_.rows.size(); ++r)
            groups_[CatalogRow(rows_, r).text_or_empty("table_name")].push_back(r);
    }

    // Calls `each` with every row of the table.
    template <class Each>
    void for_table(const std::string& table, Each each) const {
        auto group = groups_.find(table);
        if (group == groups_.end()) return;
        for (std::size_t r : group->second) each(CatalogRow(rows_, r));
    }

private:
    CatalogRows rows_;
    std::map<std::string, std::vector<std::size_t>> groups_;
};

// The foreign keys of `table_name` into `table`, in the order of their names:
// rows ordered by key and position, labelled "constraint_name", "column_name",
// "referenced_schema", "referenced_table", "referenced_column", "update_rule"
// and "delete_rule".
void read_foreign_keys(const RowsByTable& rows, const std::string& table_name, TableSchema& table);

// Runs one statement with its parameters bound as texts and fetches every
// row; a driver error with the driver's message alone when it fails. Blocking.
std::expected<CatalogRows, DbError> query_pg(pg_conn* conn, const char* sql, const std::vector<std::string>& params);
std::expected<CatalogRows, DbError> query_mysql(st_mysql* conn, std::string_view sql,
                                                const std::vector<std::string>& params);
std::expected<CatalogRows, DbError> query_sqlite(sqlite3* db, std::string_view sql,
                                                 const std::vector<std::string>& params);

}  // namespace kestrova::db::introspect
