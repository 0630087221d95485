/*
 * Runs SQL on leased SQLite connections in two ways. run_sqlite goes through run_statements, which
 * calls the engine's execute once per parsed statement: prepare, reject leftovers, bind, then step
 * row by row while the request's shared budget counts. explain_sqlite leases by itself, steps a
 * single statement and builds a JSON object of columns and rows. Both paths hold the prepared
 * statement in an owning pointer, so it is finalized on whichever return is taken.
 */
#include <sqlite3.h>

#include "db/driver/sqlite.hpp"
#include "db/query/sql_run.hpp"

namespace kestrova::db::query::sql {

namespace {

using Json = nlohmann::ordered_json;

struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Reads the connection's latest message, so it must run before another call on that connection
// replaces it. With discard false, run_statements drops the connection only if a transaction is
// open.
StatementOutcome failure(sqlite3* db) {
    return std::unexpected(StatementFailure{DbError::driver(sqlite3_errmsg(db)), false});
}

// Placeholder indexes start at 1. The SQLite result code is returned for the caller to check.
int bind(sqlite3_stmt* s, int index, const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return sqlite3_bind_null(s, index);
    case Json::value_t::boolean: return sqlite3_bind_int64(s, index, value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer: return sqlite3_bind_int64(s, index, value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(INT64_MAX))
            return sqlite3_bind_int64(s, index, static_cast<std::int64_t>(n));
        // SQLite integers are signed 64-bit, so a larger value is bound as a double and may lose
        // low digits: 9223372036854775807 stays an integer, 9223372036854775808 becomes a real.
        return sqlite3_bind_double(s, index, static_cast<double>(n));
    }
    case Json::value_t::number_float: return sqlite3_bind_double(s, index, value.get<double>());
    default: {
        // Arrays and objects are bound as their JSON text. SQLITE_TRANSIENT makes SQLite take its
        // own copy, which is needed because this string dies at the end of the block.
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        return sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    }
}

// SQLite types each value, not the column: the value's own class decides.
Json cell(sqlite3_stmt* s, int column) {
    switch (sqlite3_column_type(s, column)) {
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(s, column));
    case SQLITE_FLOAT: return number_cell(sqlite3_column_double(s, column));
    case SQLITE_TEXT: {
        // The text is fetched before its length: fetching may convert the encoding, and the byte
        // count has to describe the converted text.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
        return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
    }
    case SQLITE_BLOB: return blob_cell(static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
    default: return nullptr;
    }
}

struct SqliteEngine {
    using Lease = driver::SqliteLease;

    // Autocommit is off from BEGIN until COMMIT or ROLLBACK, so zero means an open transaction.
    static bool in_transaction(Lease& lease) { return sqlite3_get_autocommit(lease.get()) == 0; }

    static StatementOutcome execute(Lease& lease, const sql_parse::Statement& statement, const Params& params,
                                    ResultBudget& budget) {
        sqlite3* db = lease.get();
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db, statement.text.c_str(), static_cast<int>(statement.text.size()), &raw, &tail) !=
            SQLITE_OK)
            return failure(db);
        SqliteStatement prepared(raw);
        // The splitter hands over one statement; SQLite must not find a second one in it.
        if (tail && std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos)
            return std::unexpected(
                StatementFailure{DbError::driver("more than one statement where one was expected"), false});
        // Text with only blanks or comments prepares to a null statement without an error; it
        // yields an empty result before the handle is used below.
        if (!prepared) return ResultSet{};
        const int expected = sqlite3_bind_parameter_count(raw);
        // SQLite would treat an unbound placeholder as NULL, so a mismatch is refused. Every
        // statement of a request gets the whole parameter list: with one parameter, each must have
        // exactly one placeholder.
        if (expected != static_cast<int>(params.size()))
            return std::unexpected(StatementFailure{
                DbError::driver("the statement has " + std::to_string(expected) + " placeholders but " +
                                std::to_string(params.size()) + " parameters were given"),
                false});
        for (std::size_t i = 0; i < params.size(); ++i)
            if (bind(raw, static_cast<int>(i) + 1, params[i].get()) != SQLITE_OK) return failure(db);

        // Preparing and binding are over by now, so the duration covers stepping and reading the
        // rows.
        const auto start = std::chrono::steady_clock::now();
        ResultSet set;
        const int columns = sqlite3_column_count(raw);
        for (;;) {
            const int rc = sqlite3_step(raw);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return failure(db);
            // Names are collected with the first row, so a statement that yields no rows returns
            // an empty column list.
            if (set.columns.empty())
                for (int c = 0; c < columns; ++c) set.columns.emplace_back(sqlite3_column_name(raw, c));
            std::vector<Json> row;
            row.reserve(static_cast<std::size_t>(columns));
            // A rough size: 16 for the row and 16 per cell, plus the cell's bytes. A row with a
            // five-letter ASCII text in a UTF-8 database and the integer 42 counts 16 + 21 + 18 =
            // 55.
            std::uint64_t bytes = 16;
            for (int c = 0; c < columns; ++c) {
                // The cell is read before its size is asked for, because sqlite3_column_bytes may
                // convert a number to text and the column type is undefined after that.
                row.push_back(cell(raw, c));
                bytes += static_cast<std::uint64_t>(sqlite3_column_bytes(raw, c)) + 16;
            }
            set.rows.push_back(std::move(row));
            // Passing a limit fails the statement and drops the rows gathered so far. Rows of
            // earlier statements in the same request count too.
            if (!budget.add_row(bytes)) return std::unexpected(StatementFailure{budget.error(), false});
        }
        set.rowCount = set.rows.size();
        set.durationMs = whole_ms(start);
        return set;
    }
};

// True when `tail` holds a statement of its own (not only blanks and comments).
bool holds_statement(sqlite3* db, const char* tail) {
    while (tail && *tail) {
        sqlite3_stmt* raw = nullptr;
        const char* next = nullptr;
        // Text that does not compile still counts as a statement, so the caller refuses it instead
        // of ignoring it.
        if (sqlite3_prepare_v2(db, tail, -1, &raw, &next) != SQLITE_OK) return true;
        SqliteStatement prepared(raw);
        if (prepared) return true;
        // Without progress the loop would prepare the same text forever.
        if (next == tail) return false;
        tail = next;
    }
    return false;
}

}  // namespace

ExplainOutcome explain_sqlite(driver::SqlitePool& pool, const std::string& statement) {
    auto lease = pool.lease();
    if (!lease) return std::unexpected(std::move(lease.error()));
    sqlite3* db = lease->get();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, statement.c_str(), static_cast<int>(statement.size()), &raw, &tail) != SQLITE_OK)
        return std::unexpected(DbError::driver(sqlite3_errmsg(db)));
    SqliteStatement prepared(raw);
    // A tail such as "; -- note" passes, while "; SELECT 2" is refused. The check comes before the
    // first step, so nothing has run when it fails.
    if (holds_statement(db, tail)) return std::unexpected(DbError::driver("EXPLAIN takes a single statement"));
    Json columns = Json::array();
    Json rows = Json::array();
    const int count = prepared ? sqlite3_column_count(raw) : 0;
    // A null statement skips the loop and answers with empty columns and rows.
    while (prepared) {
        const int rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(DbError::driver(sqlite3_errmsg(db)));
        if (columns.empty())
            for (int c = 0; c < count; ++c) columns.push_back(sqlite3_column_name(raw, c));
        Json cells = Json::array();
        for (int c = 0; c < count; ++c) {
            // Only text and integers are carried over; a real, a blob or NULL becomes a JSON null.
            const int type = sqlite3_column_type(raw, c);
            if (type == SQLITE_TEXT)
                cells.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(raw, c)),
                                            static_cast<std::size_t>(sqlite3_column_bytes(raw, c))));
            else if (type == SQLITE_INTEGER)
                cells.push_back(static_cast<std::int64_t>(sqlite3_column_int64(raw, c)));
            else
                cells.push_back(nullptr);
        }
        rows.push_back(std::move(cells));
    }
    Json answer = Json::object();
    answer["kind"] = "sqlite-qp";
    answer["columns"] = std::move(columns);
    answer["rows"] = std::move(rows);
    return answer;
}

Task<Outcome> run_sqlite(std::shared_ptr<driver::SqlitePool> pool, std::string_view text, const Params& params,
                         util::CancellationToken token, ResultLimits limits) {
    co_return co_await run_statements<SqliteEngine>(std::move(pool), sql_parse::Dialect::sqlite, text, params,
                                                    std::move(token), limits);
}

}  // namespace kestrova::db::query::sql
