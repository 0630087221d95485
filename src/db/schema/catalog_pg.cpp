/*
 * Turns a PostgreSQL query result into CatalogRows. The shared driver call runs the statement with
 * its parameters; labels and texts are then moved out of the result, and pg_kind gives each column
 * a kind that its cells share.
 */
#include "db/driver/postgres.hpp"
#include "db/schema/catalog_rows.hpp"

namespace kestrova::db::introspect {

namespace {

// A type number outside the list counts as text, so text() reads it, whereas an integer or boolean
// column is refused there.
CellKind pg_kind(std::uint32_t type) {
    switch (type) {
    case 16: return CellKind::boolean;
    case 20:
    case 21:
    case 23: return CellKind::signed_integer;
    case 26: return CellKind::unsigned_integer;
    default: return CellKind::text;
    }
}

}  // namespace

std::expected<CatalogRows, DbError> query_pg(pg_conn* conn, const char* sql, const std::vector<std::string>& params) {
    const std::vector<driver::Param> bound(params.begin(), params.end());
    auto read = driver::select_on(conn, sql, bound);
    if (!read) return std::unexpected(std::move(read.error()));
    CatalogRows rows;
    std::vector<CellKind> kinds;
    for (auto& column : read->columns) {
        rows.labels.push_back(std::move(column.name));
        kinds.push_back(pg_kind(column.type));
    }
    rows.rows.reserve(read->rows.size());
    for (auto& cells : read->rows) {
        auto& row = rows.rows.emplace_back();
        row.reserve(cells.size());
        for (std::size_t c = 0; c < cells.size(); ++c) {
            CatalogCell cell{std::nullopt, kinds[c]};
            // A cell holding no string stays absent, which the readers take as NULL.
            if (auto* text = std::get_if<std::string>(&cells[c])) cell.value = std::move(*text);
            row.push_back(std::move(cell));
        }
    }
    return rows;
}

}  // namespace kestrova::db::introspect
