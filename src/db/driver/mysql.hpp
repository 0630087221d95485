#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <string_view>
#include <vector>

#include "db/driver/rows.hpp"
#include "db/driver/target.hpp"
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
    // Runs one read statement with its parameters bound in order and collects every row;
    // a failure carries the engine's own text.
    std::expected<Rows, DbError> select(std::string_view sql, const std::vector<Param>& params);
    // Refuses new work and waits up to `wait` for lent connections.
    void close(std::chrono::steady_clock::duration wait);

    struct Impl;

private:
    explicit MySqlPool(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::db::driver
