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
#include "db/error.hpp"

struct sqlite3;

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
    // Lends one pooled connection to `use` while it runs; the pool's text when none can be had.
    std::expected<void, std::string> with_connection(const std::function<void(sqlite3*)>& use);
    // Runs one read statement with its parameters bound in order and collects every row;
    // a failure carries the engine's own text.
    std::expected<Rows, DbError> select(std::string_view sql, const std::vector<Param>& params);
    // Refuses new work and waits up to `wait` for lent connections.
    void close(std::chrono::steady_clock::duration wait);

    struct Impl;

private:
    explicit SqlitePool(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::db::driver
