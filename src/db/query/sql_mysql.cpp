/*
 * Runs SQL on a MySQL connection through the MariaDB client library and turns rows into JSON
 * cells. run_mysql hands MySqlEngine to run_statements; its execute takes the text protocol when
 * there are no parameters and a prepared statement otherwise. Both paths charge rows to the
 * ResultBudget and, once it is spent, read the remaining rows without storing them, since unread
 * rows would block the next command on the connection. Their failures also say whether the
 * connection is lost. explain_mysql stands apart: it leases its own connection, buffers the whole
 * plan and renders it with plan_cell.
 */
#include <errmsg.h>
#include <mysql.h>

#include <charconv>
#include <cstring>

#include "db/driver/mysql.hpp"
#include "db/query/sql_run.hpp"
#include "db/value_depth.hpp"
#include "util/json_nesting.hpp"

namespace kestrova::db::query::sql {

namespace {

using Json = nlohmann::ordered_json;

constexpr unsigned binary_charset = 63;

struct ResultFree {
    void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using MySqlResult = std::unique_ptr<MYSQL_RES, ResultFree>;
struct StatementClose {
    void operator()(MYSQL_STMT* statement) const { mysql_stmt_close(statement); }
};
using MySqlStatement = std::unique_ptr<MYSQL_STMT, StatementClose>;

// The connection itself failed: it must not be lent again.
bool lost(unsigned code) {
    return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_COMMANDS_OUT_OF_SYNC;
}

StatementOutcome failure(MYSQL* conn) {
    return std::unexpected(StatementFailure{DbError::driver(mysql_error(conn)), lost(mysql_errno(conn))});
}
// Errors of prepared-statement calls are kept on the statement handle, so they are read from there
// and not from the connection.
StatementOutcome failure(MYSQL_STMT* statement) {
    return std::unexpected(
        StatementFailure{DbError::driver(mysql_stmt_error(statement)), lost(mysql_stmt_errno(statement))});
}

// Shared by the text and the prepared path, so that a column is treated as a number in both.
// DECIMAL is not among these types: its cells stay text and keep their exact digits.
bool is_integer(enum_field_types type) {
    switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: return true;
    default: return false;
    }
}

bool is_float(enum_field_types type) { return type == MYSQL_TYPE_FLOAT || type == MYSQL_TYPE_DOUBLE; }

// String and blob columns of the binary character set hold bytes, not text.
bool is_bytes(const MYSQL_FIELD& field) {
    switch (field.type) {
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR: return field.charsetnr == binary_charset;
    case MYSQL_TYPE_GEOMETRY: return true;
    default: return false;
    }
}

// A cell as the text protocol (or a string binding) gives it.
Json text_cell(const MYSQL_FIELD& field, std::string_view text) {
    if (is_integer(field.type)) {
        // The upper half of BIGINT UNSIGNED does not fit an int64: 18446744073709551615 parses
        // here and would be out of range in the signed branch. Text that does not parse stays
        // text.
        if (field.flags & UNSIGNED_FLAG) {
            std::uint64_t n = 0;
            if (std::from_chars(text.data(), text.data() + text.size(), n).ec == std::errc()) return n;
        } else {
            std::int64_t n = 0;
            if (std::from_chars(text.data(), text.data() + text.size(), n).ec == std::errc()) return n;
        }
        return std::string(text);
    }
    if (is_float(field.type)) {
        double d = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), d).ec == std::errc()) return number_cell(d);
        return nullptr;
    }
    if (field.type == MYSQL_TYPE_BIT) {
        std::uint64_t n = 0;
        // BIT values arrive as raw bytes, most significant first: the bytes 1 and 2 give 1 * 256 +
        // 2 = 258. A BIT column has at most 64 bits, so `n` holds it whole.
        for (unsigned char byte : text) n = (n << 8) | byte;
        return n;
    }
    if (field.type == MYSQL_TYPE_JSON) {
        // Nested past the bound, the value stays text: the answer's writer recurses.
        if (util::json_nesting_within(text, max_value_depth)) {
            // With exceptions off, a failed parse comes back as a discarded value and the cell
            // falls through to plain text.
            auto parsed = Json::parse(text, nullptr, false);
            if (!parsed.is_discarded()) return parsed;
        }
        return std::string(text);
    }
    if (is_bytes(field)) return blob_cell(text.size());
    return std::string(text);
}

// Rows of a statement without parameters, streamed from the server. Results
// after the first (a procedure's) are read and dropped so that the connection
// is ready for the next statement.
StatementOutcome run_text(MYSQL* conn, const std::string& text, ResultBudget& budget) {
    const auto start = std::chrono::steady_clock::now();
    if (mysql_real_query(conn, text.data(), text.size()) != 0) return failure(conn);
    ResultSet set;
    // Stays true past replies without a result set, so the first one that has columns is the one
    // kept.
    bool first = true;
    std::optional<DbError> over;
    for (;;) {
        // mysql_use_result leaves the rows on the wire, and the connection takes no other command
        // until the last one is fetched. That is why the loop below skips unwanted rows with
        // continue and does not break.
        MySqlResult result(mysql_use_result(conn));
        if (result) {
            const unsigned columns = mysql_num_fields(result.get());
            const MYSQL_FIELD* fields = mysql_fetch_fields(result.get());
            while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
                if (!first || over) continue;
                const unsigned long* lengths = mysql_fetch_lengths(result.get());
                // Names are taken with the first kept row, so a result without rows has no columns
                // either.
                if (set.columns.empty())
                    for (unsigned c = 0; c < columns; ++c) set.columns.emplace_back(fields[c].name);
                std::vector<Json> cells;
                cells.reserve(columns);
                // Each row is charged 16 bytes and each cell 16 more on top of its data. A row
                // with a 5-byte text and a NULL counts 16 + 21 + 16 = 53.
                std::uint64_t bytes = 16;
                for (unsigned c = 0; c < columns; ++c) {
                    bytes += lengths[c] + 16;
                    cells.push_back(row[c] ? text_cell(fields[c], std::string_view(row[c], lengths[c])) : nullptr);
                }
                set.rows.push_back(std::move(cells));
                if (!budget.add_row(bytes)) over = budget.error();
            }
            // mysql_fetch_row returns null both at the end and on a failure; the error code tells
            // them apart.
            if (mysql_errno(conn) != 0) return failure(conn);
            first = false;
        } else if (mysql_field_count(conn) != 0) {
            // No result is normal for a statement such as INSERT, but a nonzero field count means
            // that there should have been one.
            return failure(conn);
        }
        const int next = mysql_next_result(conn);
        if (next > 0) return failure(conn);
        if (next < 0) break;
    }
    // Raised after the results have been drained, so the connection is in step and is not marked
    // as lost.
    if (over) return std::unexpected(StatementFailure{std::move(*over), false});
    set.rowCount = set.rows.size();
    set.durationMs = whole_ms(start);
    return set;
}

// Parameter values kept alive for the bindings that point at them.
struct BoundParams {
    // MYSQL_BIND holds bare pointers into the vectors below, so a copy of this object would still
    // point into the original.
    std::vector<MYSQL_BIND> binds;
    std::vector<std::int64_t> integers;
    std::vector<double> doubles;
    std::vector<std::string> texts;
    std::vector<unsigned long> lengths;

    explicit BoundParams(const Params& params) : binds(params.size()) {
        // Reserved for the case that all parameters share one type: a reallocation in bind would
        // move the elements and leave earlier buffers dangling.
        integers.reserve(params.size());
        doubles.reserve(params.size());
        texts.reserve(params.size());
        lengths.reserve(params.size());
        for (std::size_t i = 0; i < params.size(); ++i) bind(binds[i], params[i].get());
    }

    void bind(MYSQL_BIND& b, const Json& value) {
        std::memset(&b, 0, sizeof b);
        switch (value.type()) {
        case Json::value_t::null: b.buffer_type = MYSQL_TYPE_NULL; return;
        case Json::value_t::boolean:
            integers.push_back(value.get<bool>() ? 1 : 0);
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &integers.back();
            return;
        case Json::value_t::number_integer:
            integers.push_back(value.get<std::int64_t>());
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &integers.back();
            return;
        case Json::value_t::number_unsigned: {
            const auto n = value.get<std::uint64_t>();
            // A value up to 9223372036854775807 fits the signed binding; from 9223372036854775808
            // on it is sent as a double.
            if (n <= static_cast<std::uint64_t>(INT64_MAX)) {
                integers.push_back(static_cast<std::int64_t>(n));
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &integers.back();
            } else {
                doubles.push_back(static_cast<double>(n));
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &doubles.back();
            }
            return;
        }
        case Json::value_t::number_float:
            doubles.push_back(value.get<double>());
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &doubles.back();
            return;
        default:
            // Strings go as they are, arrays and objects as their JSON text. The length travels
            // separately, so a string may contain NUL bytes.
            texts.push_back(value.is_string() ? value.get<std::string>() : value.dump());
            lengths.push_back(texts.back().size());
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = texts.back().data();
            b.buffer_length = texts.back().size();
            b.length = &lengths.back();
            return;
        }
    }
};

// One output column of a prepared statement, read as integer, double or text.
struct OutColumn {
    MYSQL_FIELD field;
    std::int64_t integer = 0;
    double real = 0;
    std::string text = std::string(256, '\0');
    unsigned long length = 0;
    my_bool null = 0;
    my_bool error = 0;
};

// Gives the library the addresses where a fetch leaves the value, its length and its NULL flag, so
// `column` must not move while the binding is in use. Types other than integers and floats are
// requested as strings, which lets text_cell treat them like text-protocol cells.
void bind_out(MYSQL_BIND& b, OutColumn& column) {
    std::memset(&b, 0, sizeof b);
    b.is_null = &column.null;
    b.length = &column.length;
    b.error = &column.error;
    if (is_integer(column.field.type)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &column.integer;
        b.is_unsigned = (column.field.flags & UNSIGNED_FLAG) != 0;
    } else if (is_float(column.field.type)) {
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &column.real;
    } else {
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = column.text.data();
        b.buffer_length = column.text.size();
    }
}

Json out_cell(const OutColumn& column) {
    if (column.null) return nullptr;
    if (is_integer(column.field.type)) {
        // The library wrote 64 unsigned bits into a signed field; the cast gives them back, so a
        // stored -1 reads as 18446744073709551615.
        if (column.field.flags & UNSIGNED_FLAG) return static_cast<std::uint64_t>(column.integer);
        return column.integer;
    }
    if (is_float(column.field.type)) return number_cell(column.real);
    // The buffer is reused from row to row and may be longer than the value, so `length` marks the
    // end.
    return text_cell(column.field, std::string_view(column.text.data(), column.length));
}

StatementOutcome run_prepared(MYSQL* conn, const std::string& text, const Params& params, ResultBudget& budget) {
    MySqlStatement statement(mysql_stmt_init(conn));
    if (!statement) return failure(conn);
    MYSQL_STMT* s = statement.get();
    if (mysql_stmt_prepare(s, text.data(), text.size()) != 0) return failure(s);
    const unsigned long expected = mysql_stmt_param_count(s);
    // mysql_stmt_bind_param reads as many bindings as there are placeholders, so a shorter array
    // would be read past its end. An excess is refused too: "SELECT ?" with two parameters fails
    // here.
    if (expected != params.size())
        return std::unexpected(
            StatementFailure{DbError::driver("the statement has " + std::to_string(expected) + " placeholders but " +
                                             std::to_string(params.size()) + " parameters were given"),
                             false});
    // Has to live until mysql_stmt_execute has read the buffers.
    BoundParams bound(params);
    if (!bound.binds.empty() && mysql_stmt_bind_param(s, bound.binds.data())) return failure(s);

    const auto start = std::chrono::steady_clock::now();
    if (mysql_stmt_execute(s) != 0) return failure(s);
    ResultSet set;
    MySqlResult meta(mysql_stmt_result_metadata(s));
    if (meta) {
        const unsigned count = mysql_num_fields(meta.get());
        const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
        // Sized once, before binding: growing the vector later would move the buffers the library
        // writes to.
        std::vector<OutColumn> columns(count);
        std::vector<MYSQL_BIND> binds(count);
        for (unsigned c = 0; c < count; ++c) {
            columns[c].field = fields[c];
            bind_out(binds[c], columns[c]);
        }
        if (count > 0 && mysql_stmt_bind_result(s, binds.data())) return failure(s);
        std::optional<DbError> over;
        for (;;) {
            const int rc = mysql_stmt_fetch(s);
            if (rc == MYSQL_NO_DATA) break;
            // 1 is a failure. MYSQL_DATA_TRUNCATED passes on, as the loop below fetches longer
            // values again.
            if (rc == 1) return failure(s);
            if (over) continue;
            std::uint64_t bytes = 16;
            for (unsigned c = 0; c < count; ++c) {
                auto& column = columns[c];
                bytes += column.length + 16;
                if (binds[c].buffer_type != MYSQL_TYPE_STRING || column.null || column.length <= column.text.size())
                    continue;
                // Longer than the buffer: fetch the whole value into a larger one.
                column.text.resize(column.length);
                MYSQL_BIND whole = binds[c];
                whole.buffer = column.text.data();
                whole.buffer_length = column.text.size();
                if (mysql_stmt_fetch_column(s, &whole, c, 0) != 0) return failure(s);
                // resize may have moved the buffer, so the binding is renewed; later values up to
                // the new size then fit without a second fetch.
                binds[c].buffer = column.text.data();
                binds[c].buffer_length = column.text.size();
                mysql_stmt_bind_result(s, binds.data());
            }
            if (set.columns.empty())
                for (unsigned c = 0; c < count; ++c) set.columns.emplace_back(fields[c].name);
            std::vector<Json> cells;
            cells.reserve(count);
            for (const auto& column : columns) cells.push_back(out_cell(column));
            set.rows.push_back(std::move(cells));
            if (!budget.add_row(bytes)) over = budget.error();
        }
        if (over) return std::unexpected(StatementFailure{std::move(*over), false});
    }
    // A procedure's further results are read and dropped.
    while (mysql_stmt_next_result(s) == 0) mysql_stmt_free_result(s);
    set.rowCount = set.rows.size();
    set.durationMs = whole_ms(start);
    return set;
}

struct MySqlEngine {
    using Lease = driver::MySqlLease;

    static bool in_transaction(Lease& lease) {
        unsigned status = 0;
        // The client library keeps the status flags of the server's last reply, so this sends no
        // query.
        mariadb_get_infov(lease.get(), MARIADB_CONNECTION_SERVER_STATUS, &status);
        return (status & SERVER_STATUS_IN_TRANS) != 0;
    }

    static StatementOutcome execute(Lease& lease, const sql_parse::Statement& statement, const Params& params,
                                    ResultBudget& budget) {
        // The text protocol also takes statements that the server cannot prepare. Placeholders are
        // not counted on this path.
        if (params.empty()) return run_text(lease.get(), statement.text, budget);
        return run_prepared(lease.get(), statement.text, params, budget);
    }
};

// A plan cell: text columns as text, signed integers as integers, anything else null.
Json plan_cell(const MYSQL_FIELD& field, const char* value, unsigned long length) {
    if (!value) return nullptr;
    const std::string_view text(value, length);
    if (is_integer(field.type) && field.type != MYSQL_TYPE_YEAR && !(field.flags & UNSIGNED_FLAG)) {
        std::int64_t n = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), n).ec == std::errc()) return n;
        return nullptr;
    }
    // An ENUM may come as its own type or as a string type with ENUM_FLAG; both count as text
    // whatever their character set, while the other string types give null when theirs is binary.
    const bool textual = field.type == MYSQL_TYPE_ENUM || (field.flags & ENUM_FLAG) ||
                         ((field.type == MYSQL_TYPE_VAR_STRING || field.type == MYSQL_TYPE_STRING ||
                           field.type == MYSQL_TYPE_VARCHAR || field.type == MYSQL_TYPE_BLOB ||
                           field.type == MYSQL_TYPE_TINY_BLOB || field.type == MYSQL_TYPE_MEDIUM_BLOB ||
                           field.type == MYSQL_TYPE_LONG_BLOB) &&
                          field.charsetnr != binary_charset);
    if (textual) return std::string(text);
    return nullptr;
}

}  // namespace

ExplainOutcome explain_mysql(driver::MySqlPool& pool, const std::string& statement) {
    auto lease = pool.lease();
    if (!lease) return std::unexpected(std::move(lease.error()));
    MYSQL* conn = lease->get();
    auto fail = [&]() -> ExplainOutcome {
        // Copied before the discard, because mysql_error points into memory owned by the
        // connection.
        std::string message = mysql_error(conn);
        if (lost(mysql_errno(conn))) lease->discard();
        return std::unexpected(DbError::driver(std::move(message)));
    };
    if (mysql_real_query(conn, statement.data(), statement.size()) != 0) return fail();
    // The whole result is buffered here, so read errors surface at this call and a null row in the
    // loop just means the end.
    MySqlResult result(mysql_store_result(conn));
    if (!result && mysql_field_count(conn) != 0) return fail();
    Json columns = Json::array();
    Json rows = Json::array();
    if (result) {
        const unsigned count = mysql_num_fields(result.get());
        const MYSQL_FIELD* fields = mysql_fetch_fields(result.get());
        while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
            const unsigned long* lengths = mysql_fetch_lengths(result.get());
            // Without rows both arrays stay empty, as they do for a statement that gives no
            // result.
            if (columns.empty())
                for (unsigned c = 0; c < count; ++c) columns.push_back(fields[c].name);
            Json cells = Json::array();
            for (unsigned c = 0; c < count; ++c) cells.push_back(plan_cell(fields[c], row[c], lengths[c]));
            rows.push_back(std::move(cells));
        }
    }
    Json answer = Json::object();
    answer["kind"] = "mysql-traditional";
    answer["columns"] = std::move(columns);
    answer["rows"] = std::move(rows);
    return answer;
}

Task<Outcome> run_mysql(std::shared_ptr<driver::MySqlPool> pool, std::string_view text, const Params& params,
                        util::CancellationToken token, ResultLimits limits) {
    // `text` and `params` are passed on without a copy, so the caller has to keep both alive until
    // the task is done.
    co_return co_await run_statements<MySqlEngine>(std::move(pool), sql_parse::Dialect::mysql, text, params,
                                                   std::move(token), limits);
}

}  // namespace kestrova::db::query::sql
