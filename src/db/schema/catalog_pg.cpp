#include <libpq-fe.h>

#include <memory>

#include "db/schema/catalog_rows.hpp"

namespace kestrova::db::introspect {

namespace {

struct PgClear {
    void operator()(PGresult* result) const { PQclear(result); }
};

CellKind pg_kind(Oid type) {
    switch (type) {
    case 16: return CellKind::boolean;
    case 20:
    case 21:
    case 23: return CellKind::signed_integer;
    case 26: return CellKind::unsigned_integer;
    default: return CellKind::text;
    }
}

std::string trimmed_message(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::expected<CatalogRows, std::string> query_pg(pg_conn* conn, const char* sql,
                                                 const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    std::unique_ptr<PGresult, PgClear> result(
        PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    if (!result) return std::unexpected(trimmed_message(PQerrorMessage(conn)));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        return std::unexpected(trimmed_message(PQresultErrorMessage(result.get())));
    CatalogRows rows;
    const int fields = PQnfields(result.get());
    std::vector<CellKind> kinds;
    for (int f = 0; f < fields; ++f) {
        rows.labels.emplace_back(PQfname(result.get(), f));
        kinds.push_back(pg_kind(PQftype(result.get(), f)));
    }
    const int count = PQntuples(result.get());
    rows.rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
        auto& row = rows.rows.emplace_back();
        row.reserve(static_cast<std::size_t>(fields));
        for (int f = 0; f < fields; ++f) {
            CatalogCell cell{std::nullopt, kinds[static_cast<std::size_t>(f)]};
            if (!PQgetisnull(result.get(), r, f))
                cell.value.emplace(PQgetvalue(result.get(), r, f),
                                   static_cast<std::size_t>(PQgetlength(result.get(), r, f)));
            row.push_back(std::move(cell));
        }
    }
    return rows;
}

}  // namespace kestrova::db::introspect
