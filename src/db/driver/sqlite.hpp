#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "db/driver/target.hpp"
#include "db/driver/transaction.hpp"
#include "db/error.hpp"

namespace kestrova::db::driver {

// A pool of Sqlite connections. Every member blocks: call it on the blocking pool.
class SqlitePool {
public:
    // Opens the pool with its first connection.
    static std::expected<std::shared_ptr<SqlitePool>, DbError> connect(const ConnectTarget& target);

    SqlitePool(const SqlitePool&) = delete;
    SqlitePool& operator=(const SqlitePool&) = delete;
    ~SqlitePool();

    std::expected<std::string, DbError> server_version();
    // Lends a connection and begins a transaction on it; the driver's text on failure.
    std::expected<std::unique_ptr<SqlTransaction>, std::string> begin();
    // Refuses new work and waits up to `wait` for lent connections.
    void close(std::chrono::steady_clock::duration wait);

    struct Impl;

private:
    explicit SqlitePool(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::db::driver
