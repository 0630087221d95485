/*
 * Runs SQL on pooled SQLite connections, either as single reads or inside a transaction. A call
 * takes a lease from the pool, works on the raw handle behind it, and gives the connection back
 * when the lease is destroyed. Single reads pass through on_lent, which also turns plain error
 * texts into driver errors; a transaction instead owns its lease for its whole life, so its
 * statements share one connection. The text of a failure is read from the connection before
 * another call on it can replace the message.
 */
#include "db/driver/sqlite.hpp"

#include <sqlite3.h>

#include <type_traits>

namespace kestrova::db::driver {

namespace {

// sqlite3_close_v2 accepts a handle that still has unfinalized statements and puts off the real
// close until they are gone.
struct SqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteClose>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

// How long a statement waits for a lock held by another connection before it fails as busy.
constexpr int busy_timeout_ms = 5000;

// The file as stored, never created; a file that is not a database fails here, not on first use.
std::expected<SqliteConnection, DbError> open_connection(const std::string& path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // A failed open usually still yields a handle, which must be closed, so it is owned before the
    // result is checked. Without a handle, the message comes from the result code.
    SqliteConnection db(raw);
    if (rc != SQLITE_OK) {
        std::string text = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
        return std::unexpected(DbError::driver(std::move(text)));
    }
    sqlite3_busy_timeout(db.get(), busy_timeout_ms);
    if (sqlite3_exec(db.get(), "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(DbError::driver(sqlite3_errmsg(db.get())));
    return db;
}

// The pool's check of a connection. The statement names no table, so success says nothing about
// the data.
bool still_alive(SqliteConnection& db) {
    return sqlite3_exec(db.get(), "SELECT 1", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Holds one lease from construction to destruction. start() must succeed before other calls; from
// then until a successful commit or rollback open_ is true, which tells the destructor that there
// is work to undo.
class SqliteTransaction final : public SqlTransaction {
public:
    explicit SqliteTransaction(SqliteLease lease) : lease_(std::move(lease)) {}
    // This body runs before lease_ is destroyed, so the connection is still lent during the
    // rollback. SQLite ends a transaction by itself after some errors, such as a full disk;
    // ROLLBACK then fails and the connection is discarded as well.
    ~SqliteTransaction() override {
        // A connection must never go back to the pool inside a transaction.
        if (open_ && !run("ROLLBACK")) lease_.discard();
    }

    std::expected<void, DbError> start() {
        // A plain BEGIN is deferred: it takes no lock, so a conflict with another writer shows up
        // in a later statement. If it fails, open_ stays false and nothing is rolled back.
        if (!run("BEGIN")) return std::unexpected(DbError::driver(sqlite3_errmsg(db())));
        open_ = true;
        return {};
    }

    std::expected<SqlCount, DbError> execute(std::string_view sql, std::span<const SqlParam> params) override {
        auto statement = prepare(sql);
        if (!statement) return std::unexpected(std::move(statement.error()));
        for (std::size_t i = 0; i < params.size(); ++i) {
            // SQLite numbers parameters from 1, so params[0] is bound to index 1. A parameter
            // beyond the last placeholder fails the bind; a placeholder left without one reads as
            // NULL.
            const int index = static_cast<int>(i + 1);
            // Values other than NULL go in as text, and a column's affinity converts them: "42" is
            // stored as an integer in an INTEGER column. SQLITE_TRANSIENT makes SQLite take its
            // own copy.
            const int rc = params[i].type == SqlParam::Type::null
                               ? sqlite3_bind_null(statement->get(), index)
                               : sqlite3_bind_text(statement->get(), index, params[i].text.data(),
                                                   static_cast<int>(params[i].text.size()), SQLITE_TRANSIENT);
            if (rc != SQLITE_OK) return std::unexpected(DbError::driver(sqlite3_errmsg(db())));
        }
        // Starts as SQLITE_ROW to enter the loop. Rows, such as those of a RETURNING clause, are
        // passed over, since the statement is complete only at SQLITE_DONE.
        int step = SQLITE_ROW;
        while (step == SQLITE_ROW) step = sqlite3_step(statement->get());
        if (step != SQLITE_DONE) return std::unexpected(DbError::driver(sqlite3_errmsg(db())));
        // SQLite counts a row that an UPDATE found even if its values stay the same, so one number
        // serves as both affected and matched.
        const auto n = static_cast<std::uint64_t>(sqlite3_changes64(db()));
        return SqlCount{n, n};
    }

    std::expected<std::vector<SqlTextRow>, DbError> query(std::string_view sql) override {
        auto statement = prepare(sql);
        if (!statement) return std::unexpected(std::move(statement.error()));
        std::vector<SqlTextRow> rows;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement->get())) == SQLITE_ROW) {
            auto& row = rows.emplace_back();
            for (int c = 0; c < sqlite3_column_count(statement->get()); ++c) {
                // The text must be fetched before its byte count, because this call may convert
                // the value: an integer 7 becomes "7" with a length of 1. A NULL cell gives a null
                // pointer and becomes an empty optional.
                const auto* text = sqlite3_column_text(statement->get(), c);
                if (text)
                    row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                                 static_cast<std::size_t>(sqlite3_column_bytes(statement->get(), c))));
                else
                    row.emplace_back();
            }
        }
        // An error partway through drops the rows gathered so far, so a caller never gets a
        // partial result.
        if (step != SQLITE_DONE) return std::unexpected(DbError::driver(sqlite3_errmsg(db())));
        return rows;
    }

    std::expected<void, DbError> commit() override { return end("COMMIT"); }
    std::expected<void, DbError> rollback() override { return end("ROLLBACK"); }

private:
    sqlite3* db() { return lease_.get(); }
    bool run(const char* sql) { return sqlite3_exec(db(), sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    std::expected<SqliteStatement, DbError> prepare(std::string_view sql) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
            return std::unexpected(DbError::driver(sqlite3_errmsg(db())));
        return SqliteStatement(raw);
    }

    // open_ is cleared only on success. After a COMMIT that failed as busy the caller may try
    // again, and otherwise the destructor still rolls back.
    std::expected<void, DbError> end(const char* sql) {
        if (!run(sql)) return std::unexpected(DbError::driver(sqlite3_errmsg(db())));
        open_ = false;
        return {};
    }

    SqliteLease lease_;
    bool open_ = false;
};

// Runs one statement with its parameters bound in order and collects every
// row, each value in its own storage class.
std::expected<Rows, std::string> select_on(sqlite3* db, std::string_view sql, const std::vector<Param>& params) {
    auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
    // A double-quoted name that matches no column must fail, not turn into a
    // string literal, so that a misspelt column is an error, never a silent match.
    int quoted_strings = 1;
    // Passing -1 only reads the present setting into quoted_strings; the next call turns it off.
    // Names are resolved while preparing, so the change has to cover just that step.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, -1, &quoted_strings);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    // Put back before any return, because the connection goes on to serve other statements.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, quoted_strings, nullptr);
    if (prepared != SQLITE_OK) return fail(sqlite3_errmsg(db));
    SqliteStatement statement(raw);
    // Blank or comment-only SQL prepares without error but yields no statement.
    if (!statement) return fail("empty statement");
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int index = static_cast<int>(i + 1);
        int rc;
        // Numbers keep their type here, unlike in execute, so a comparison with an expression that
        // has no affinity still works as a numeric one.
        if (const auto* n = std::get_if<std::int64_t>(&params[i]))
            rc = sqlite3_bind_int64(raw, index, *n);
        else if (const auto* d = std::get_if<double>(&params[i]))
            rc = sqlite3_bind_double(raw, index, *d);
        else {
            const auto& text = std::get<std::string>(params[i]);
            rc = sqlite3_bind_text64(raw, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db));
    }
    Rows rows;
    const int fields = sqlite3_column_count(raw);
    // Columns are filled before the first step, so a result without rows still carries its column
    // names.
    for (int c = 0; c < fields; ++c) {
        const char* name = sqlite3_column_name(raw, c);
        rows.columns.push_back(Column{name ? name : ""});
    }
    while (true) {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) return fail(sqlite3_errmsg(db));
        auto& row = rows.rows.emplace_back();
        row.reserve(static_cast<std::size_t>(fields));
        for (int c = 0; c < fields; ++c) {
            // The type is asked for each cell, since one SQLite column may hold different types in
            // different rows, and before the value is read, since reading may convert it.
            switch (sqlite3_column_type(raw, c)) {
            case SQLITE_INTEGER: row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(raw, c))); break;
            case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(raw, c)); break;
            case SQLITE_TEXT: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
                row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, c))));
                break;
            }
            case SQLITE_BLOB: {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(raw, c));
                const auto size = static_cast<std::size_t>(sqlite3_column_bytes(raw, c));
                // A zero-length blob comes back as a null pointer, which must not reach the string
                // constructor. It stays an empty Blob, distinct from NULL.
                row.emplace_back(Blob{size == 0 ? std::string() : std::string(bytes, size)});
                break;
            }
            default: row.emplace_back(std::monostate{});
            }
        }
    }
    return rows;
}

// Runs `work` on the leased connection; the work's own text becomes a driver
// error after `prefix`.
template <class Work, class T = typename std::invoke_result_t<Work&, sqlite3*>::value_type>
std::expected<T, DbError> on_lease(SqliteLease& lease, std::string_view prefix, Work work) {
    // T is the value type of what the work returns, so a lambda giving expected<Rows, std::string>
    // makes this return expected<Rows, DbError>.
    auto done = work(lease.get());
    if (!done) return std::unexpected(DbError::driver(std::string(prefix) + done.error()));
    return std::move(*done);
}

// The same on a connection lent for it; a failure to lend is a driver error after `prefix`.
template <class Work, class T = typename std::invoke_result_t<Work&, sqlite3*>::value_type>
std::expected<T, DbError> on_lent(SqlitePool& pool, std::string_view prefix, Work work) {
    // The lease lives until this function returns, so the result is complete before the connection
    // goes back.
    auto lease = pool.lease();
    if (!lease) return std::unexpected(DbError::driver(std::string(prefix) + lease.error().text));
    return on_lease(*lease, prefix, std::move(work));
}

}  // namespace

struct SqlitePool::Impl {
    Impl(PoolSettings settings, ConnectionPool<SqliteConnection>::Opener open,
         ConnectionPool<SqliteConnection>::Checker check)
        : pool(settings, std::move(open), std::move(check)) {}
    ConnectionPool<SqliteConnection> pool;
};

SqlitePool::SqlitePool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SqlitePool::~SqlitePool() = default;

std::expected<std::shared_ptr<SqlitePool>, DbError> SqlitePool::connect(const ConnectTarget& target) {
    if (!target.record.filePath) return std::unexpected(DbError::invalid_input("sqlite: file_path required"));
    PoolSettings settings = target.pool;
    // Thirty minutes, replacing the value in the target; the other pool settings are kept.
    settings.max_lifetime = std::chrono::seconds(1800);
    // The opener copies the path because it outlives this call, while the target only refers to
    // its record.
    auto impl = std::make_unique<Impl>(
        settings, [path = *target.record.filePath] { return open_connection(path); }, still_alive);
    // Opening one connection now makes a wrong path fail here and not at the first query.
    if (auto first = impl->pool.open_first(); !first)
        return std::unexpected(DbError::driver("sqlite connect: " + first.error().text));
    // The constructor is private, out of reach of std::make_shared.
    return std::shared_ptr<SqlitePool>(new SqlitePool(std::move(impl)));
}

std::expected<std::string, DbError> SqlitePool::server_version() {
    return on_lent(*this, "sqlite test: ", [](sqlite3* db) -> std::expected<std::string, std::string> {
        auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT sqlite_version()", -1, &raw, nullptr) != SQLITE_OK)
            return fail(sqlite3_errmsg(db));
        SqliteStatement statement(raw);
        const int step = sqlite3_step(statement.get());
        if (step == SQLITE_DONE) return fail("no rows returned");
        if (step != SQLITE_ROW) return fail(sqlite3_errmsg(db));
        const auto* text = sqlite3_column_text(statement.get(), 0);
        if (!text) return fail("unexpected null");
        return std::string(reinterpret_cast<const char*>(text));
    });
}

std::expected<Rows, DbError> SqlitePool::select(std::string_view sql, const std::vector<Param>& params) {
    return on_lent(*this, "", [&](sqlite3* db) { return select_on(db, sql, params); });
}

struct SqliteLease::Impl {
    ConnectionPool<SqliteConnection>::Lease lease;
};

// A moved-from lease has no Impl, so it may only be destroyed or assigned to; calling get(),
// select(), discard() or cancel() on it would dereference null.
SqliteLease::SqliteLease(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SqliteLease::SqliteLease(SqliteLease&&) noexcept = default;
SqliteLease& SqliteLease::operator=(SqliteLease&&) noexcept = default;
SqliteLease::~SqliteLease() = default;
// The pool's lease points to the owning SqliteConnection, and get() lends the raw handle inside
// it. The caller must not close it.
sqlite3* SqliteLease::get() const { return impl_->lease->get(); }
void SqliteLease::discard() { impl_->lease.discard(); }
std::expected<Rows, DbError> SqliteLease::select(std::string_view sql, const std::vector<Param>& params) {
    return on_lease(*this, "", [&](sqlite3* db) { return select_on(db, sql, params); });
}
// The interrupted statement ends with an error, which its own caller receives. Discarding the
// lease is a separate call.
void SqliteLease::cancel() const { sqlite3_interrupt(impl_->lease->get()); }

std::expected<SqliteLease, DbError> SqlitePool::lease() {
    auto lease = impl_->pool.acquire();
    // The pool's error passes through unchanged; on_lent puts its prefix before it.
    if (!lease) return std::unexpected(std::move(lease.error()));
    return SqliteLease(std::make_unique<SqliteLease::Impl>(std::move(*lease)));
}

std::expected<std::unique_ptr<SqlTransaction>, DbError> SqlitePool::begin() {
    auto lease = this->lease();
    if (!lease) return std::unexpected(std::move(lease.error()));
    auto transaction = std::make_unique<SqliteTransaction>(std::move(*lease));
    // On failure the transaction is destroyed on return, which gives its connection back without a
    // ROLLBACK because none was begun.
    if (auto started = transaction->start(); !started) return std::unexpected(std::move(started.error()));
    return transaction;
}

void SqlitePool::close(std::chrono::steady_clock::duration wait) { impl_->pool.close(wait); }

}  // namespace kestrova::db::driver
