/*
 * Runs one prepared statement through the MySQL C API and returns its rows as texts with one kind
 * per column. query_mysql binds the parameters, executes, buffers the result on the client, then
 * fetches row by row into one fixed buffer per column. A value too long for its buffer is fetched
 * a second time at full length. The two deleters close the statement and free the metadata on each
 * return path.
 */
#include <mysql.h>

#include <memory>

#include "db/schema/catalog_rows.hpp"

namespace kestrova::db::introspect {

namespace {

struct StmtClose {
    void operator()(MYSQL_STMT* stmt) const { mysql_stmt_close(stmt); }
};
struct ResultFree {
    void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};

// Maps the column's declared type, so a NULL cell keeps the kind of its column. Blob and JSON
// columns count as text; a type not listed, such as a decimal or a date, becomes other, which the
// typed readers refuse although its value is still fetched.
CellKind mysql_kind(const MYSQL_FIELD& field) {
    switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
        return (field.flags & UNSIGNED_FLAG) ? CellKind::unsigned_integer : CellKind::signed_integer;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
    case MYSQL_TYPE_JSON: return CellKind::text;
    default: return CellKind::other;
    }
}

constexpr unsigned long first_buffer_size = 256;

}  // namespace

std::expected<CatalogRows, DbError> query_mysql(st_mysql* conn, std::string_view sql,
                                                const std::vector<std::string>& params) {
    std::unique_ptr<MYSQL_STMT, StmtClose> stmt(mysql_stmt_init(conn));
    if (!stmt) return std::unexpected(DbError::driver(mysql_error(conn)));
    auto fail = [&] { return std::unexpected(DbError::driver(mysql_stmt_error(stmt.get()))); };
    if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) return fail();
    std::vector<MYSQL_BIND> in(params.size());
    std::vector<unsigned long> in_lengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        // The bind structs point at these lengths and at the strings in params, so all of them
        // must stay in place until the execute below has read them.
        in_lengths[i] = params[i].size();
        in[i] = {};
        in[i].buffer_type = MYSQL_TYPE_STRING;
        in[i].buffer = const_cast<char*>(params[i].data());
        in[i].buffer_length = params[i].size();
        in[i].length = &in_lengths[i];
    }
    if (!in.empty() && mysql_stmt_bind_param(stmt.get(), in.data()) != 0) return fail();
    if (mysql_stmt_execute(stmt.get()) != 0) return fail();
    std::unique_ptr<MYSQL_RES, ResultFree> meta(mysql_stmt_result_metadata(stmt.get()));
    CatalogRows rows;
    rows.labels_ignore_case = true;
    // A statement that yields no result set has no metadata; it is answered with no labels and no
    // rows.
    if (!meta) return rows;
    if (mysql_stmt_store_result(stmt.get()) != 0) return fail();
    const unsigned fields = mysql_num_fields(meta.get());
    const MYSQL_FIELD* described = mysql_fetch_fields(meta.get());
    std::vector<CellKind> kinds;
    for (unsigned f = 0; f < fields; ++f) {
        rows.labels.emplace_back(described[f].name, described[f].name_length);
        kinds.push_back(mysql_kind(described[f]));
    }
    std::vector<MYSQL_BIND> out(fields);
    // A column's buffer is reused for each row, so a value has to be copied out before the next
    // fetch.
    std::vector<std::string> buffers(fields, std::string(first_buffer_size, '\0'));
    std::vector<unsigned long> lengths(fields);
    std::vector<my_bool> nulls(fields);
    std::vector<my_bool> errors(fields);
    for (unsigned f = 0; f < fields; ++f) {
        out[f] = {};
        out[f].buffer_type = MYSQL_TYPE_STRING;
        out[f].buffer = buffers[f].data();
        out[f].buffer_length = first_buffer_size;
        out[f].length = &lengths[f];
        out[f].is_null = &nulls[f];
        out[f].error = &errors[f];
    }
    if (fields > 0 && mysql_stmt_bind_result(stmt.get(), out.data()) != 0) return fail();
    for (;;) {
        const int status = mysql_stmt_fetch(stmt.get());
        if (status == MYSQL_NO_DATA) break;
        // 1 is the failure status. A truncation status is let through, since lengths still holds
        // the full size and the cell loop fetches such a value again.
        if (status == 1) return fail();
        auto& row = rows.rows.emplace_back();
        for (unsigned f = 0; f < fields; ++f) {
            CatalogCell cell{std::nullopt, kinds[f]};
            if (!nulls[f]) {
                // The buffer holds 256 bytes: a value of 256 is copied from it, while one of 300
                // gets a string of 300 and is fetched again from offset 0.
                if (lengths[f] <= first_buffer_size) {
                    cell.value.emplace(buffers[f].data(), lengths[f]);
                } else {
                    std::string whole(lengths[f], '\0');
                    MYSQL_BIND one{};
                    one.buffer_type = MYSQL_TYPE_STRING;
                    one.buffer = whole.data();
                    one.buffer_length = lengths[f];
                    if (mysql_stmt_fetch_column(stmt.get(), &one, f, 0) != 0) return fail();
                    cell.value = std::move(whole);
                }
            }
            row.push_back(std::move(cell));
        }
    }
    return rows;
}

}  // namespace kestrova::db::introspect
