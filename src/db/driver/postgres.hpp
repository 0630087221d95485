#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "db/driver/target.hpp"
#include "db/error.hpp"

struct pg_conn;

namespace kestrova::db::driver {

// One pooled connection lent for a run of statements. It goes back to the pool
// when the lease ends, unless it was discarded (a cancelled or broken
// connection may be mid-protocol and is never lent again).
class PostgresLease {
public:
    PostgresLease(PostgresLease&&) noexcept;
    PostgresLease& operator=(PostgresLease&&) noexcept;
    ~PostgresLease();

    pg_conn* get() const;
    void discard();
    // Asks the server to stop the running statement; any thread may call it
    // while the lease lives. Blocks for one round trip.
    void cancel() const;

    struct Impl;

private:
    friend class PostgresPool;
    explicit PostgresLease(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A pool of Postgres connections. Every member blocks: call it on the blocking pool.
class PostgresPool {
public:
    // Opens the pool with its first connection.
    static std::expected<std::shared_ptr<PostgresPool>, DbError> connect(const ConnectTarget& target);

    PostgresPool(const PostgresPool&) = delete;
    PostgresPool& operator=(const PostgresPool&) = delete;
    ~PostgresPool();

    std::expected<std::string, DbError> server_version();
    // Waits (up to the pool's acquire time-out) for a connection of its own.
    std::expected<PostgresLease, std::string> lease();
    // Refuses new work and waits up to `wait` for lent connections.
    void close(std::chrono::steady_clock::duration wait);

    struct Impl;

private:
    explicit PostgresPool(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::db::driver
