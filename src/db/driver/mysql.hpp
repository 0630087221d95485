#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <string_view>
#include <vector>

#include "db/driver/rows.hpp"
#include "db/driver/target.hpp"
#include "db/driver/transaction.hpp"
#include "db/error.hpp"

struct st_mysql;

namespace kestrova::db::driver {

// The rows of a statement in the text form of the protocol: column names and,
// per cell, its text or nothing for NULL.
struct MySqlTextRows {
    std::vector<std::string> columns;
    std::vector<std::vector<std::optional<std::string>>> rows;
};

// One pooled connection lent for a run of statements. It goes back to the pool
// when the lease ends, unless it was discarded (a cancelled or broken
// connection may be mid-protocol and is never lent again).
class MySqlLease {
public:
    MySqlLease(MySqlLease&&) noexcept;
    MySqlLease& operator=(MySqlLease&&) noexcept;
    ~MySqlLease();

    st_mysql* get() const;
    void discard();
    // MySqlPool::select on this connection; a connection it lost is discarded.
    std::expected<Rows, DbError> select(std::string_view sql, const std::vector<Param>& params);
    // Stops the running statement with KILL QUERY from a connection of its
    // own; any thread may call it while the lease lives. Blocks.
    void cancel() const;

    struct Impl;

private:
    friend class MySqlPool;
    explicit MySqlLease(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A pool of MySql connections. Every member blocks: call it on the blocking pool.
class MySqlPool {
public:
    // Opens the pool with its first connection.
    static std::expected<std::shared_ptr<MySqlPool>, DbError> connect(const ConnectTarget& target);

    MySqlPool(const MySqlPool&) = delete;
    MySqlPool& operator=(const MySqlPool&) = delete;
    ~MySqlPool();

    std::expected<std::string, DbError> server_version();
    // Runs one statement without parameters on a pooled connection; a
    // statement without a result set answers no columns. A failure is a
    // driver error with the server's message alone.
    std::expected<MySqlTextRows, DbError> query_text(const std::string& sql);
    // Runs one read statement with its parameters bound in order and collects every row;
    // a failure carries the engine's own text.
    std::expected<Rows, DbError> select(std::string_view sql, const std::vector<Param>& params);
    // Waits (up to the pool's acquire time-out) for a connection of its own.
    std::expected<MySqlLease, DbError> lease();
    // Lends a connection and begins a transaction on it; a driver error with
    // the driver's text alone on failure.
    std::expected<std::unique_ptr<SqlTransaction>, DbError> begin();
    // Refuses new work and waits up to `wait` for lent connections.
    void close(std::chrono::steady_clock::duration wait);

    struct Impl;

private:
    explicit MySqlPool(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::db::driver
