#include "db/driver/sqlite.hpp"

#include <sqlite3.h>

namespace kestrova::db::driver {

namespace {

struct SqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteClose>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

constexpr int busy_timeout_ms = 5000;

// The file as stored, never created; a file that is not a database fails here, not on first use.
std::expected<SqliteConnection, std::string> open_connection(const std::string& path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    SqliteConnection db(raw);
    if (rc != SQLITE_OK) {
        std::string text = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
        return std::unexpected(std::move(text));
    }
    sqlite3_busy_timeout(db.get(), busy_timeout_ms);
    if (sqlite3_exec(db.get(), "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(std::string(sqlite3_errmsg(db.get())));
    return db;
}

bool still_alive(SqliteConnection& db) {
    return sqlite3_exec(db.get(), "SELECT 1", nullptr, nullptr, nullptr) == SQLITE_OK;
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
    settings.max_lifetime = std::chrono::seconds(1800);
    auto impl = std::make_unique<Impl>(
        settings, [path = *target.record.filePath] { return open_connection(path); }, still_alive);
    if (auto first = impl->pool.open_first(); !first)
        return std::unexpected(DbError::driver("sqlite connect: " + first.error()));
    return std::shared_ptr<SqlitePool>(new SqlitePool(std::move(impl)));
}

std::expected<std::string, DbError> SqlitePool::server_version() {
    auto fail = [](std::string text) { return std::unexpected(DbError::driver("sqlite test: " + text)); };
    auto lease = impl_->pool.acquire();
    if (!lease) return fail(lease.error());
    sqlite3* db = (**lease).get();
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
}

struct SqliteLease::Impl {
    ConnectionPool<SqliteConnection>::Lease lease;
};

SqliteLease::SqliteLease(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SqliteLease::SqliteLease(SqliteLease&&) noexcept = default;
SqliteLease& SqliteLease::operator=(SqliteLease&&) noexcept = default;
SqliteLease::~SqliteLease() = default;
sqlite3* SqliteLease::get() const { return impl_->lease->get(); }
void SqliteLease::discard() { impl_->lease.discard(); }
void SqliteLease::cancel() const { sqlite3_interrupt(impl_->lease->get()); }

std::expected<SqliteLease, std::string> SqlitePool::lease() {
    auto lease = impl_->pool.acquire();
    if (!lease) return std::unexpected(std::move(lease.error()));
    return SqliteLease(std::make_unique<SqliteLease::Impl>(std::move(*lease)));
}

void SqlitePool::close(std::chrono::steady_clock::duration wait) { impl_->pool.close(wait); }

}  // namespace kestrova::db::driver
