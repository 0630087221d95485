// The PostgreSQL module's statement runs: one statement of a query text at a
// time in single-row mode, and EXPLAIN plans.
#include "db/query/postgres_statements.hpp"

#include <libpq-fe.h>

#include <charconv>

#include "db/driver/postgres_params.hpp"
#include "db/value_depth.hpp"
#include "util/json_nesting.hpp"

namespace kestrova::db::query::sql::postgres {

namespace {

using Json = nlohmann::ordered_json;

// Lets unique_ptr free a result on each way out, including the early breaks and returns in
// execute.
struct PgClear {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgClear>;

// Type ids of the built-in types whose cells are not answered as text.
constexpr Oid bool_oid = 16;
constexpr Oid bytea_oid = 17;
constexpr Oid int8_oid = 20;
constexpr Oid int2_oid = 21;
constexpr Oid int4_oid = 23;
constexpr Oid oid_oid = 26;
constexpr Oid json_oid = 114;
constexpr Oid float4_oid = 700;
constexpr Oid float8_oid = 701;
constexpr Oid jsonb_oid = 3802;

// The library ends its messages with a newline, which has no place inside an error text.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The server's own message for a failed statement, else the library's.
std::string message_of(const PGresult* result, const PGconn* conn) {
    if (result)
        if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) return primary;
    return trimmed(PQerrorMessage(conn));
}

// to_chars without a precision writes the shortest text that reads back as the same double,
// independent of locale. Such text is far shorter than 64 characters, so the error code needs no
// check.
std::string double_text(double value) {
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

// Parameters go as text the server reads for the placeholder's type; null is SQL NULL.
std::optional<std::string> param_text(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return std::nullopt;
    case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(INT64_MAX)) return std::to_string(n);
        return double_text(static_cast<double>(n));
    }
    case Json::value_t::number_float: return double_text(value.get<double>());
    // Taken raw, since dump() would add JSON quotes and escapes to the value. Arrays and objects
    // do go through dump() below and arrive as JSON text.
    case Json::value_t::string: return value.get<std::string>();
    default: return value.dump();
    }
}

// The text form of a bytea cell is "\x" and two hex digits per byte.
std::size_t bytea_length(std::string_view text) {
    // `\x4142` has six characters: less the prefix, four digits, so 2 bytes.
    if (text.starts_with("\\x")) return (text.size() - 2) / 2;
    return text.size();
}

Json cell(const PGresult* result, int row, int column) {
    // Has to come first: for SQL NULL the library hands out an empty value, which could not be
    // told from an empty string.
    if (PQgetisnull(result, row, column)) return nullptr;
    // The view points into the result's memory, so each branch that keeps the text copies it.
    const std::string_view text(PQgetvalue(result, row, column), PQgetlength(result, row, column));
    switch (PQftype(result, column)) {
    case bool_oid: return text == "t";
    case int2_oid:
    case int4_oid:
    case int8_oid:
    // An int64 holds the full range of all four types, oid being unsigned 32-bit. Text that does
    // not parse is answered as it is.
    case oid_oid: {
        std::int64_t n = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), n).ec == std::errc()) return n;
        return std::string(text);
    }
    case float4_oid:
    case float8_oid: {
        // JSON has no spelling for these three values, so they become null.
        if (text == "NaN" || text == "Infinity" || text == "-Infinity") return nullptr;
        double d = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), d).ec == std::errc()) return number_cell(d);
        return std::string(text);
    }
    case json_oid:
    case jsonb_oid: {
        // Nested past the bound, the value stays text: the answer's writer recurses.
        if (!util::json_nesting_within(text, max_value_depth)) return std::string(text);
        // With exceptions switched off, a parse failure comes back as a discarded value, and the
        // cell falls back to its text.
        auto parsed = Json::parse(text, nullptr, false);
        if (parsed.is_discarded()) return std::string(text);
        return parsed;
    }
    // Only the size is passed on; the bytes themselves do not reach the answer.
    case bytea_oid: return blob_cell(bytea_length(text));
    default: return std::string(text);
    }
}

}  // namespace

// Anything but idle counts, so a failed transaction block, a running command and a broken
// connection, whose status is unknown, give true as well.
bool in_transaction(pg_conn* conn) { return PQtransactionStatus(conn) != PQTRANS_IDLE; }

// Sends the statement, then reads results until the library returns null, which it requires before
// the connection can take another command. A failure's second field is true when the connection
// cannot be used again, because it is broken or was left with results unread.
StatementOutcome execute(pg_conn* conn, const sql_parse::Statement& statement, const Params& params,
                         ResultBudget& budget) {
    std::vector<std::optional<std::string>> texts;
    texts.reserve(params.size());
    for (const auto& p : params) texts.push_back(param_text(p.get()));
    driver::PgParamArrays arrays;
    for (const auto& t : texts) {
        if (t)
            arrays.add(*t, 0);
        else
            arrays.add_null(0);
    }

    const auto start = std::chrono::steady_clock::now();
    // The extended protocol runs exactly one statement.
    if (!PQsendQueryParams(conn, statement.text.c_str(), arrays.count(), arrays.types(), arrays.values(),
                           arrays.lengths(), arrays.formats(), 0))
        return std::unexpected(StatementFailure{DbError::driver(message_of(nullptr, conn)), true});
    // Takes effect only between the send and the first PQgetResult. Without it the library would
    // hold the complete result in memory before the budget saw a row.
    PQsetSingleRowMode(conn);

    ResultSet set;
    std::optional<DbError> failed;
    bool discard = false;
    while (PgResult result{PQgetResult(conn)}) {
        const auto status = PQresultStatus(result.get());
        if (status == PGRES_COPY_IN) {
            // No data can follow a query text: the server ends the COPY with this error.
            PQputCopyEnd(conn, "COPY FROM STDIN is not supported here");
            // The server's reply to the aborted COPY arrives as an error result on a later turn
            // and sets `failed` in the last branch.
            continue;
        }
        if (status == PGRES_COPY_OUT) {
            // The copy data has to be read to its end before PQgetResult can move on, and each
            // buffer it hands out must be freed.
            char* data = nullptr;
            while (PQgetCopyData(conn, &data, 0) > 0) PQfreemem(data);
            if (!failed) failed = DbError::driver("COPY TO STDOUT is not supported here; use SELECT");
            continue;
        }
        if (status == PGRES_COPY_BOTH) {
            failed = DbError::driver("replication commands are not supported here");
            // This mode does not end by itself, so draining is no option and the connection is
            // given up.
            discard = true;
            break;
        }
        if (failed) continue;  // drain to the end of the statement
        if (status == PGRES_SINGLE_TUPLE) {
            // In single-row mode each row is a result of its own that repeats the column
            // description, so the names are taken once.
            if (set.columns.empty()) {
                const int columns = PQnfields(result.get());
                for (int c = 0; c < columns; ++c) set.columns.emplace_back(PQfname(result.get(), c));
            }
            std::vector<Json> row;
            row.reserve(set.columns.size());
            // An estimate of the memory held: 16 for the row plus 16 and the text length per cell.
            // Cells of 4 and 10 bytes make 16 + 20 + 26 = 62; a NULL counts 16.
            std::uint64_t bytes = 16;
            for (int c = 0; c < static_cast<int>(set.columns.size()); ++c) {
                bytes += static_cast<std::uint64_t>(PQgetlength(result.get(), 0, c)) + 16;
                row.push_back(cell(result.get(), 0, c));
            }
            set.rows.push_back(std::move(row));
            if (!budget.add_row(bytes)) {
                failed = budget.error();
                // Rows still stream in; the connection goes rather than waiting for them.
                discard = true;
                break;
            }
        } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY) {
            // An error can follow rows already received; those rows are then dropped, as `failed`
            // outranks `set` at the end.
            failed = DbError::driver(message_of(result.get(), conn));
        }
    }
    if (failed) return std::unexpected(StatementFailure{std::move(*failed), discard});
    // A lost connection can also end the loop without an error result, and a partial set must not
    // pass for a complete one.
    if (PQstatus(conn) != CONNECTION_OK)
        return std::unexpected(StatementFailure{DbError::driver(message_of(nullptr, conn)), true});
    // Counts rows returned, so an UPDATE without RETURNING gives 0.
    set.rowCount = set.rows.size();
    set.durationMs = whole_ms(start);
    return set;
}

// Sends the statement unchanged, so it must itself ask for a plan in JSON format; the first cell
// of the first row is taken as the plan.
ExplainOutcome explain(driver::PostgresLease& lease, const std::string& statement) {
    PGconn* conn = lease.get();
    PgResult result(PQexecParams(conn, statement.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    // A null result means the library could not even build one, and is treated like a server
    // error.
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        // Copied before the lease may give up the connection, which owns the library's message.
        std::string message = message_of(result.get(), conn);
        if (PQstatus(conn) != CONNECTION_OK) lease.discard();
        return std::unexpected(DbError::driver(std::move(message)));
    }
    // A command that returns no result set passes the status check above and ends here.
    if (PQntuples(result.get()) == 0 || PQnfields(result.get()) == 0)
        return std::unexpected(DbError::driver("no rows returned"));
    const auto type = PQftype(result.get(), 0);
    if (type != json_oid && type != jsonb_oid) return std::unexpected(DbError::driver("the plan is not JSON"));
    // A NULL cell reads as empty text, which is not valid JSON, so it gets the same error as a
    // malformed plan.
    auto plan = Json::parse(PQgetvalue(result.get(), 0, 0), nullptr, false);
    if (plan.is_discarded()) return std::unexpected(DbError::driver("the plan is not JSON"));
    Json answer = Json::object();
    answer["kind"] = "postgres-json";
    answer["plan"] = std::move(plan);
    return answer;
}

}  // namespace kestrova::db::query::sql::postgres
