#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <string_view>
#include <vector>

#include "db/driver/rows.hpp"
#include "db/driver/target.hpp"
#include "db/error.hpp"

struct pg_conn;

namespace kestrova::db::driver {

// A statement parameter in PostgreSQL's binary form: its type's oid and bytes.
struct PgParam {
    unsigned oid = 0;
    std::string bytes;
};

// The rows of a statement whose results came back in binary form: per column
// its type's oid, per cell its bytes or nothing for NULL.
struct PgBinaryRows {
    std::vector<unsigned> types;
    std::vector<std::vector<std::optional<std::string>>> rows;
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
    // Runs one statement on a pooled connection with binary parameters and
    // results; a failure is a driver error with libpq's message alone.
    std::expected<PgBinaryRows, DbError> query_binary(const std::string& sql, std::span<const PgParam> params);
    // Lends one pooled connection to `use` while it runs; the pool's text when none can be had.
    std::expected<void, std::string> with_connection(const std::function<void(pg_conn*)>& use);
    // Runs one read statement with its parameters bound in order and collects every row;
    // a failure carries the engine's own text.
    std::expected<Rows, DbError> select(std::string_view sql, const std::vector<Param>& params);
    // Refuses new work and waits up to `wait` for lent connections.
    void close(std::chrono::steady_clock::duration wait);

    struct Impl;

private:
    explicit PostgresPool(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::db::driver
