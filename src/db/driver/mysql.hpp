#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "db/driver/target.hpp"
#include "db/driver/transaction.hpp"
#include "db/error.hpp"

namespace kestrova::db::driver {

// A pool of MySql connections. Every member blocks: call it on the blocking pool.
class MySqlPool {
public:
    // Opens the pool with its first connection.
    static std::expected<std::shared_ptr<MySqlPool>, DbError> connect(const ConnectTarget& target);

    MySqlPool(const MySqlPool&) = delete;
    MySqlPool& operator=(const MySqlPool&) = delete;
    ~MySqlPool();

    std::expected<std::string, DbError> server_version();
    // Lends a connection and begins a transaction on it; the driver's text on failure.
    std::expected<std::unique_ptr<SqlTransaction>, std::string> begin();
    // Refuses new work and waits up to `wait` for lent connections.
    void close(std::chrono::steady_clock::duration wait);

    struct Impl;

private:
    explicit MySqlPool(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::db::driver
