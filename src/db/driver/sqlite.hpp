#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <string_view>
#include <vector>

#include "db/driver/rows.hpp"
#include "db/driver/target.hpp"
#include "db/driver/transaction.hpp"
#include "db/error.hpp"

struct sqlite3;

namespace kestrova::db::driver {

// One pooled connection lent for a run of statements. It goes back to the pool
// when the lease ends, unless it was discarded (an interrupted connection is
// never lent again).
class SqliteLease {
public:
    SqliteLease(SqliteLease&&) noexcept;
    SqliteLease& operator=(SqliteLease&&) noexcept;
    ~SqliteLease();

    sqlite3* get() const;
    void discard();
    // SqlitePool::select on this connection.
    std::expected<Rows, DbError> select(std::string_view sql, const std::vector<Param>& params);
    // Interrupts the running statement; any thread may call it while the lease lives.
    void cancel() const;

    struct Impl;

private:
    friend class SqlitePool;
    explicit SqliteLease(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A pool of Sqlite connections. Every member blocks: call it on the blocking pool.
class SqlitePool {
public:
    // Opens the pool with its first connection.
    static std::expected<std::shared_ptr<SqlitePool>, DbError> connect(const ConnectTarget& target);

    SqlitePool(const SqlitePool&) = delete;
    SqlitePool& operator=(const SqlitePool&) = delete;
    ~SqlitePool();

    std::expected<std::string, DbError> server_version();
    // Runs one read statement with its parameters bound in order and collects every row;
    // a failure carries the engine's own text.
    std::expected<Rows, DbError> select(std::string_view sql, const std::vector<Param>& params);
    // Waits (up to the pool's acquire time-out) for a connection of its own.
    std::expected<SqliteLease, DbError> lease();
    // Lends a connection and begins a transaction on it; a driver error with
    // the driver's text alone on failure.
    std::expected<std::unique_ptr<SqlTransaction>, DbError> begin();
    // Refuses new work and waits up to `wait` for lent connections.
    void close(std::chrono::steady_clock::duration wait);

    struct Impl;

private:
    explicit SqlitePool(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::db::driver
