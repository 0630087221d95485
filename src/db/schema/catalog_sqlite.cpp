/*
 * Runs one SQLite statement with its parameters bound as text and copies each row into
 * CatalogRows. SQLite types values rather than columns, so the kind is worked out per cell while
 * stepping, and one column may carry different kinds in different rows. After a successful
 * prepare, the statement is finalized on each return path.
 */
#include <sqlite3.h>

#include <memory>

#include "db/schema/catalog_rows.hpp"

namespace kestrova::db::introspect {

namespace {

struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// NULL, floating point and blob values become other; the non-NULL ones still keep their text in
// the cell.
CellKind sqlite_kind(int type) {
    switch (type) {
    case SQLITE_INTEGER: return CellKind::signed_integer;
    case SQLITE_TEXT: return CellKind::text;
    default: return CellKind::other;
    }
}

}  // namespace

std::expected<CatalogRows, DbError> query_sqlite(sqlite3* db, std::string_view sql,
                                                 const std::vector<std::string>& params) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
        return std::unexpected(DbError::driver(sqlite3_errmsg(db)));
    std::unique_ptr<sqlite3_stmt, Finalize> statement(raw);
    // Parameter numbers start at 1, and SQLITE_TRANSIENT makes SQLite copy each text.
    for (std::size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(raw, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                          SQLITE_TRANSIENT);
    CatalogRows rows;
    const int fields = sqlite3_column_count(raw);
    for (int f = 0; f < fields; ++f) rows.labels.emplace_back(sqlite3_column_name(raw, f));
    for (;;) {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) return std::unexpected(DbError::driver(sqlite3_errmsg(db)));
        auto& row = rows.rows.emplace_back();
        for (int f = 0; f < fields; ++f) {
            // The type is read first because sqlite3_column_text may convert the value in place;
            // the byte count is read after it, so that it measures the converted text.
            const int type = sqlite3_column_type(raw, f);
            CatalogCell cell{std::nullopt, sqlite_kind(type)};
            if (type != SQLITE_NULL) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, f));
                cell.value.emplace(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, f)));
            }
            row.push_back(std::move(cell));
        }
    }
    return rows;
}

}  // namespace kestrova::db::introspect
