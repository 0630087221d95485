#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "db/driver/target.hpp"
#include "db/driver/transaction.hpp"
#include "db/error.hpp"

namespace kestrova::db::driver {

// A pool of Postgres connections. Every member blocks: call it on the blocking pool.
class PostgresPool {
public:
    // Opens the pool with its first connection.
    static std::expected<std::shared_ptr<PostgresPool>, DbError> connect(const ConnectTarget& target);

    PostgresPool(const PostgresPool&) = delete;
    PostgresPool& operator=(const PostgresPool&) = delete;
    ~PostgresPool();

    std::expected<std::string, DbError> server_version();
    // Lends a connection and begins a transaction on it; the driver's text on failure.
    std::expected<std::unique_ptr<SqlTransaction>, std::string> begin();
    // Refuses new work and waits up to `wait` for lent connections.
    void close(std::chrono::steady_clock::duration wait);

    struct Impl;

private:
    explicit PostgresPool(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::db::driver
