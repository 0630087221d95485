// The PostgreSQL module's driver: connections, the pool, leases, results and
// transactions over libpq.
#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/driver/pool.hpp"
#include "db/driver/postgres_module.hpp"
#include "db/driver/postgres_params.hpp"
#include "db/query/postgres_statements.hpp"

namespace kestrova::db::driver {

namespace {

// Lets a unique_ptr own the connection. libpq needs PQfinish even for a connection that failed to
// open, so every early return in open_connection still frees it.
struct PgFinish {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
// Frees a result on every path out of a function. A result is independent of its connection and
// may outlive it.
struct PgClear {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgConnection = std::unique_ptr<PGconn, PgFinish>;
using PgResultPtr = std::unique_ptr<PGresult, PgClear>;

// libpq's messages end in a line break.
std::string message_of(const PGconn* conn) {
    // The message belongs to the connection and changes with the next libpq call on it, so it is
    // copied at once.
    std::string text = PQerrorMessage(conn);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The keywords libpq is given; what the record leaves unset keeps libpq's defaults.
struct Keywords {
    // Parallel to `values`: keys[i] names the setting that values[i] holds. add() appends to both,
    // which keeps them in step.
    std::vector<std::string> keys;
    std::vector<std::string> values;
    void add(std::string key, std::string value) {
        keys.push_back(std::move(key));
        values.push_back(std::move(value));
    }
};

// Turns the target into libpq's connection keywords. The result owns its texts, so it can be kept
// and used again for each connection the pool opens later.
Keywords keywords_for(const ConnectTarget& target) {
    const auto& record = target.record;
    Keywords k;
    k.add("host", target.endpoint.host);
    k.add("port", std::to_string(target.endpoint.port));
    k.add("application_name", "KESTROVA");
    if (record.username) k.add("user", *record.username);
    if (target.password) k.add("password", *target.password);
    // An empty database name counts as unset, like a missing one, and libpq then picks its
    // default.
    if (record.database && !record.database->empty()) k.add("dbname", *record.database);
    if (record.sslmode) k.add("sslmode", *record.sslmode);
    // Rounded up because libpq takes whole seconds and reads 0 as no limit: 500 ms becomes 1 and
    // 2500 ms becomes 3, where rounding down would turn 500 ms into an endless wait.
    const auto wait = std::chrono::ceil<std::chrono::seconds>(target.pool.acquire_timeout).count();
    k.add("connect_timeout", std::to_string(wait));
    return k;
}

// Opens one connection and blocks until it is ready or has failed. The pointer arrays borrow the
// texts of `k`, which must stay unchanged during the call.
std::expected<PgConnection, DbError> open_connection(const Keywords& k) {
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (std::size_t i = 0; i < k.keys.size(); ++i) {
        keys.push_back(k.keys[i].c_str());
        values.push_back(k.values[i].c_str());
    }
    // libpq finds the end of the list by a null keyword, as no count is passed.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The last argument, 0, keeps libpq from expanding a dbname that looks like a connection
    // string, so the database name is taken literally.
    PgConnection conn(PQconnectdbParams(keys.data(), values.data(), 0));
    // A null pointer means libpq could not even allocate the connection, so there is no object to
    // ask for a message. Other failures return an object whose status and message tell the cause.
    if (!conn) return std::unexpected(DbError::driver("out of memory"));
    if (PQstatus(conn.get()) != CONNECTION_OK) return std::unexpected(DbError::driver(message_of(conn.get())));
    return conn;
}

// The pool's check of a connection. PQstatus only reports what libpq noticed during earlier calls,
// so an empty query makes a real round trip: a live server answers it with PGRES_EMPTY_QUERY,
// without running anything.
bool still_alive(PgConnection& conn) {
    if (PQstatus(conn.get()) != CONNECTION_OK) return false;
    PgResultPtr result(PQexec(conn.get(), ""));
    return result && PQresultStatus(result.get()) == PGRES_EMPTY_QUERY;
}

// Gives the type oid sent with a transaction's parameter. These are PostgreSQL's fixed oids for
// its built-in types, and 0 means that no type is stated.
Oid type_oid(SqlParam::Type type) {
    switch (type) {
    case SqlParam::Type::boolean: return 16;
    case SqlParam::Type::int64: return 20;
    case SqlParam::Type::float64: return 701;
    case SqlParam::Type::jsonb: return 3802;
    // Left to the server, so a text can fill a date or a number column and a NULL any column.
    case SqlParam::Type::null:
    case SqlParam::Type::text: return 0;
    }
    return 0;
}

// A transaction that owns its lease, so its statements all run on one connection. start() must
// succeed before the other calls make sense. If neither commit() nor rollback() has succeeded by
// the time it is destroyed, the destructor rolls back. That happens in the destructor's body,
// before the lease_ member gives the connection up.
class PgTransaction final : public SqlTransaction {
public:
    explicit PgTransaction(PostgresLease lease) : lease_(std::move(lease)) {}
    ~PgTransaction() override {
        // A connection must never go back to the pool inside a transaction.
        if (open_ && !command("ROLLBACK")) lease_.discard();
    }

    // open_ is set only after BEGIN has succeeded, so a transaction that never started sends no
    // ROLLBACK when destroyed.
    std::expected<void, DbError> start() {
        if (!command("BEGIN")) return std::unexpected(DbError::driver(message_of(conn())));
        open_ = true;
        return {};
    }

    // Runs one statement with its parameters and reports its row count. The arrays point into the
    // texts of `params`, which therefore have to live until PQexecParams returns.
    std::expected<SqlCount, DbError> execute(std::string_view sql, std::span<const SqlParam> params) override {
        PgParamArrays arrays;
        for (const auto& p : params) {
            if (p.type == SqlParam::Type::null)
                arrays.add_null(type_oid(p.type));
            else
                arrays.add(p.text, type_oid(p.type));
        }
        // A string_view need not end in a NUL byte, which libpq expects of the statement, hence
        // the copy.
        const std::string text(sql);
        PgResultPtr result(PQexecParams(conn(), text.c_str(), arrays.count(), arrays.types(), arrays.values(),
                                        arrays.lengths(), arrays.formats(), 0));
        // libpq returns no result when it runs out of memory or cannot send the statement.
        // Treating that as a fatal error lets one test cover both kinds of failure.
        const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            return std::unexpected(DbError::driver(message_of(conn())));
        // PQcmdTuples gives the count as text, and an empty text for commands without one, such as
        // CREATE TABLE, which strtoull turns into 0. An UPDATE of three rows gives "3" and so
        // SqlCount{3, 3}.
        const std::uint64_t n = std::strtoull(PQcmdTuples(result.get()), nullptr, 10);
        return SqlCount{n, n};
    }

    // Runs a statement without parameters and copies its rows out as text. Only a result set is
    // accepted: a statement that returns none, such as an UPDATE without RETURNING, ends in the
    // error branch.
    std::expected<std::vector<SqlTextRow>, DbError> query(std::string_view sql) override {
        const std::string text(sql);
        PgResultPtr result(PQexec(conn(), text.c_str()));
        if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK)
            return std::unexpected(DbError::driver(message_of(conn())));
        std::vector<SqlTextRow> rows;
        for (int r = 0; r < PQntuples(result.get()); ++r) {
            auto& row = rows.emplace_back();
            for (int c = 0; c < PQnfields(result.get()); ++c) {
                if (PQgetisnull(result.get(), r, c))
                    row.emplace_back();
                else
                    row.emplace_back(PQgetvalue(result.get(), r, c));
            }
        }
        return rows;
    }

    std::expected<void, DbError> commit() override { return end("COMMIT"); }
    std::expected<void, DbError> rollback() override { return end("ROLLBACK"); }

private:
    PGconn* conn() { return lease_.get(); }

    // For statements that return no rows. On false the connection still holds libpq's message,
    // which callers must read before they run anything else on it.
    bool command(const char* sql) {
        PgResultPtr result(PQexec(conn(), sql));
        return result && PQresultStatus(result.get()) == PGRES_COMMAND_OK;
    }

    // On failure open_ stays true, so the destructor still tries a ROLLBACK and discards the
    // connection if that fails too.
    std::expected<void, DbError> end(const char* sql) {
        if (!command(sql)) return std::unexpected(DbError::driver(message_of(conn())));
        open_ = false;
        return {};
    }

    PostgresLease lease_;
    bool open_ = false;
};

// libpq's text of a failed statement, without its closing line break.
std::string failure_text(const PGresult* result, const PGconn* conn) {
    // Without a result only the connection knows what went wrong. With one, the result's own
    // message is used, since it belongs to exactly this statement.
    if (!result) return message_of(conn);
    std::string text = PQresultErrorMessage(result);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Runs `work` on the leased connection; the work's own text becomes a driver
// error after `prefix`, and a connection the work left broken is never lent again.
template <class Lease, class Work, class T = typename std::invoke_result_t<Work&, PGconn*>::value_type>
std::expected<T, DbError> on_lease(Lease& lease, std::string_view prefix, Work work) {
    auto done = work(lease.get());
    // Checked after success and failure alike, and while the lease is still held, because a
    // discard has to come before the lease ends.
    if (PQstatus(lease.get()) != CONNECTION_OK) lease.discard();
    if (!done) return std::unexpected(DbError::driver(std::string(prefix) + done.error().text));
    return std::move(*done);
}

// The same on a connection lent for it; a failure to lend is a driver error after `prefix`.
template <class Work, class T = typename std::invoke_result_t<Work&, PGconn*>::value_type>
std::expected<T, DbError> on_lent(PostgresPool& pool, std::string_view prefix, Work work) {
    // The lease ends when this function returns, so what `work` returns must not depend on the
    // connection. Rows, strings and a PGresult meet that.
    auto lease = pool.lease();
    if (!lease) return std::unexpected(DbError::driver(std::string(prefix) + lease.error().text));
    return on_lease(*lease, prefix, std::move(work));
}

// A read's failure without libpq's "ERROR:  " before the server's text.
template <class T>
std::expected<T, DbError> without_severity(std::expected<T, DbError> read) {
    // Eight characters are the length of "ERROR:  " with its two spaces: "ERROR:  syntax error"
    // becomes "syntax error". Texts that start otherwise, such as with "FATAL:  ", stay whole.
    if (!read && read.error().text.starts_with("ERROR:  ")) read.error().text.erase(0, 8);
    return read;
}

// Owns one PGresult and reads it in place. The views it returns point into that result and end
// with it, which is why copying is forbidden: two owners would clear the same result twice.
class PgResult final : public PgResultRows::Impl {
public:
    explicit PgResult(PGresult* result) : result_(result) {}
    ~PgResult() override { PQclear(result_); }
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;

    int column_count() const override { return PQnfields(result_); }
    int row_count() const override { return PQntuples(result_); }
    std::string_view column_name(int column) const override { return PQfname(result_, column); }
    std::uint32_t column_type(int column) const override { return PQftype(result_, column); }
    std::optional<std::string_view> value(int row, int column) const override {
        // Tested first because PQgetvalue gives an empty string for NULL, which would look the
        // same as an empty text.
        if (PQgetisnull(result_, row, column)) return std::nullopt;
        return std::string_view(PQgetvalue(result_, row, column),
                                static_cast<std::size_t>(PQgetlength(result_, row, column)));
    }

private:
    PGresult* result_;
};

// Sends numbers as text with their type stated and strings with no type, then hands the whole
// result to the caller. A statement that returns no rows also succeeds, with zero columns and
// rows.
std::expected<PgResultRows, DbError> select_result(pg_conn* conn, std::string_view sql,
                                                   const std::vector<Param>& params) {
    // Holds the text of every parameter until the call is over. The arrays are filled in a second
    // loop because they keep bare pointers: growing this vector moves its strings, and a pointer
    // to a short one would then dangle.
    std::vector<std::string> texts;
    std::vector<Oid> types;
    for (const auto& param : params) {
        if (const auto* i = std::get_if<std::int64_t>(&param)) {
            texts.push_back(std::to_string(*i));
            types.push_back(20);  // int8
        } else if (const auto* d = std::get_if<double>(&param)) {
            char buffer[64];
            // Without a precision, to_chars writes the shortest text that reads back as the same
            // double, so 0.1 is sent as "0.1". The buffer is ample for that, and no closing NUL is
            // written, hence the end pointer.
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, *d).ptr;
            texts.emplace_back(buffer, end);
            types.push_back(701);  // float8
        } else {
            texts.push_back(std::get<std::string>(param));
            types.push_back(0);  // the server infers it from the context
        }
    }
    PgParamArrays arrays;
    for (std::size_t i = 0; i < texts.size(); ++i) arrays.add(texts[i], types[i]);
    const std::string statement(sql);
    PgResultPtr result(PQexecParams(conn, statement.c_str(), arrays.count(), arrays.types(), arrays.values(),
                                    arrays.lengths(), arrays.formats(), 0));
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        return std::unexpected(DbError::driver(failure_text(result.get(), conn)));
    // release() passes ownership on, so the result is cleared by PgResult and not by the local
    // pointer.
    return PgResultRows(std::make_unique<PgResult>(result.release()));
}

// A pooled connection together with a cancel handle made in advance. lease_ is declared before
// canceller_ and so is initialised first, which the handle needs: by then the constructor's
// parameter has been moved from.
class PgLease final : public PostgresLease::Impl {
public:
    explicit PgLease(ConnectionPool<PgConnection>::Lease lease)
        : lease_(std::move(lease)), canceller_(PQgetCancel(lease_->get())) {}
    ~PgLease() override {
        if (canceller_) PQfreeCancel(canceller_);
    }
    PgLease(const PgLease&) = delete;
    PgLease& operator=(const PgLease&) = delete;

    pg_conn* get() const override { return const_cast<PgLease*>(this)->lease_->get(); }
    void discard() override { lease_.discard(); }
    // Works on the handle alone and leaves the PGconn untouched, so it can run while another
    // thread waits in a statement on it. PQcancel sends the request over a connection of its own;
    // the stopped statement reports its error to the thread that ran it.
    void cancel() const override {
        if (!canceller_) return;
        char error[256];
        PQcancel(canceller_, error, sizeof error);
    }
    std::expected<PgResultRows, DbError> select_result(std::string_view sql,
                                                       const std::vector<Param>& params) override {
        // The qualified name picks the free function, as this method hides it. on_lease takes
        // *this as the lease, so a broken connection is discarded here and the lease object stays
        // with its holder.
        return without_severity(
            on_lease(*this, "", [&](PGconn* conn) { return driver::select_result(conn, sql, params); }));
    }

private:
    ConnectionPool<PgConnection>::Lease lease_;
    PGcancel* canceller_;
};

class PgPool final : public PostgresPool {
public:
    PgPool(PoolSettings settings, ConnectionPool<PgConnection>::Opener open,
           ConnectionPool<PgConnection>::Checker check)
        : pool_(settings, std::move(open), std::move(check)) {}

    // Separate from the constructor, so that a failed first connection comes back as an error
    // value.
    std::expected<void, DbError> open_first() { return pool_.open_first(); }

    std::expected<std::string, DbError> server_version() override {
        return on_lent(*this, "postgres test: ", [](PGconn* conn) -> std::expected<std::string, DbError> {
            PgResultPtr result(PQexec(conn, "SHOW server_version"));
            if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK)
                return std::unexpected(DbError::driver(message_of(conn)));
            if (PQntuples(result.get()) == 0 || PQnfields(result.get()) == 0)
                return std::unexpected(DbError::driver("no rows returned"));
            // Copied out before the result is cleared, then cut at the first space: "16.2 (build
            // note)" becomes "16.2".
            std::string version = PQgetvalue(result.get(), 0, 0);
            if (auto space = version.find(' '); space != std::string::npos) version.resize(space);
            return version;
        });
    }

    std::expected<PgBinaryRows, DbError> query_binary(const std::string& sql,
                                                      std::span<const PgParam> params) override {
        return on_lent(*this, "", [&](PGconn* conn) -> std::expected<PgBinaryRows, DbError> {
            std::vector<Oid> types;
            std::vector<const char*> values;
            std::vector<int> lengths;
            std::vector<int> formats;
            for (const auto& param : params) {
                types.push_back(param.oid);
                // data() of an empty string is not null, so an empty parameter arrives as an empty
                // value and not as NULL. PgParam has no way to state NULL.
                values.push_back(param.bytes.data());
                lengths.push_back(static_cast<int>(param.bytes.size()));
                // Format 1 marks the parameter as binary, and the closing 1 of the call below asks
                // for binary results.
                formats.push_back(1);
            }
            PgResultPtr result(PQexecParams(conn, sql.c_str(), static_cast<int>(params.size()), types.data(),
                                            values.data(), lengths.data(), formats.data(), 1));
            const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
            if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
                return std::unexpected(DbError::driver(failure_text(result.get(), conn)));
            PgBinaryRows out;
            const int columns = PQnfields(result.get());
            // Filled apart from the rows, so the column types are known even when no row came
            // back.
            for (int c = 0; c < columns; ++c) out.types.push_back(PQftype(result.get(), c));
            for (int r = 0; r < PQntuples(result.get()); ++r) {
                auto& row = out.rows.emplace_back();
                for (int c = 0; c < columns; ++c) {
                    if (PQgetisnull(result.get(), r, c))
                        row.emplace_back();
                    else
                        row.emplace_back(std::string(PQgetvalue(result.get(), r, c), PQgetlength(result.get(), r, c)));
                }
            }
            return out;
        });
    }

    std::expected<Rows, DbError> select(std::string_view sql, const std::vector<Param>& params) override {
        return without_severity(on_lent(*this, "", [&](PGconn* conn) { return select_on(conn, sql, params); }));
    }

    std::expected<PgResultRows, DbError> select_result(std::string_view sql,
                                                       const std::vector<Param>& params) override {
        return without_severity(
            on_lent(*this, "", [&](PGconn* conn) { return driver::select_result(conn, sql, params); }));
    }

    // Passes the pool's own error on without a prefix. on_lent adds its caller's prefix, and
    // begin() hands the error through.
    std::expected<PostgresLease, DbError> lease() override {
        auto lease = pool_.acquire();
        if (!lease) return std::unexpected(std::move(lease.error()));
        return PostgresLease(std::make_unique<PgLease>(std::move(*lease)));
    }

    std::expected<std::unique_ptr<SqlTransaction>, DbError> begin() override {
        auto lease = this->lease();
        if (!lease) return std::unexpected(std::move(lease.error()));
        auto transaction = std::make_unique<PgTransaction>(std::move(*lease));
        // When BEGIN fails, the transaction is destroyed here and its lease ends with it.
        if (auto started = transaction->start(); !started) return std::unexpected(std::move(started.error()));
        return transaction;
    }

    void close(std::chrono::steady_clock::duration wait) override { pool_.close(wait); }

private:
    ConnectionPool<PgConnection> pool_;
};

std::expected<std::shared_ptr<PostgresPool>, DbError> connect(const ConnectTarget& target) {
    // Shared with the opener, which the pool keeps for later connections, long after `target` may
    // be gone.
    auto keywords = std::make_shared<Keywords>(keywords_for(target));
    auto pool = std::make_shared<PgPool>(
        target.pool, [keywords] { return open_connection(*keywords); }, still_alive);
    if (auto first = pool->open_first(); !first)
        return std::unexpected(DbError::driver("postgres connect: " + first.error().text));
    return pool;
}

// The table is static, so the returned pointer stays valid after the call and every call gives the
// same one.
const PostgresModule* postgres_functions() {
    static const PostgresModule functions{
        .connect = connect,
        .select_result_on = select_result,
        .in_transaction = query::sql::postgres::in_transaction,
        .execute = query::sql::postgres::execute,
        .explain = query::sql::postgres::explain,
    };
    return &functions;
}

}  // namespace

}  // namespace kestrova::db::driver

// The functions above have internal linkage, so code elsewhere reaches them through the pointers
// in this table and not by name.
KESTROVA_MODULE_ENTRY(kestrova::db::driver::PostgresModule, kestrova::db::driver::postgres_functions)
