#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/driver/rows.hpp"
#include "db/driver/target.hpp"
#include "db/driver/transaction.hpp"
#include "db/error.hpp"

struct pg_conn;
struct pg_result;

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

// A read statement's result as libpq holds it: each cell's text form read in
// place, for callers that convert rows without a copy of every value.
class PgResultRows {
public:
    // The result as the PostgreSQL module (postgres_module.hpp) keeps it.
    struct Impl {
        virtual ~Impl() = default;
        virtual int column_count() const = 0;
        virtual int row_count() const = 0;
        virtual std::string_view column_name(int column) const = 0;
        virtual std::uint32_t column_type(int column) const = 0;
        virtual std::optional<std::string_view> value(int row, int column) const = 0;
    };
    explicit PgResultRows(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

    int column_count() const { return impl_->column_count(); }
    int row_count() const { return impl_->row_count(); }
    std::string_view column_name(int column) const { return impl_->column_name(column); }
    std::uint32_t column_type(int column) const { return impl_->column_type(column); }
    // The cell's text form; nothing for NULL. Valid while the result lives.
    std::optional<std::string_view> value(int row, int column) const { return impl_->value(row, column); }

private:
    std::unique_ptr<Impl> impl_;
};

// Runs one statement on `conn` and keeps its result as libpq has it; a driver
// error with libpq's message alone on failure. Blocks.
std::expected<PgResultRows, DbError> select_result_on(pg_conn* conn, std::string_view sql,
                                                      const std::vector<Param>& params);

// Runs one statement on `conn` with its parameters bound in order (text
// untyped, numbers typed) and collects every row as the server's text;
// a driver error with libpq's message alone on failure. Blocks.
std::expected<Rows, DbError> select_on(pg_conn* conn, std::string_view sql, const std::vector<Param>& params);

// One pooled connection lent for a run of statements. It goes back to the pool
// when the lease ends, unless it was discarded (a cancelled or broken
// connection may be mid-protocol and is never lent again).
class PostgresLease {
public:
    // The lent connection as the PostgreSQL module keeps it.
    struct Impl {
        virtual ~Impl() = default;
        virtual pg_conn* get() const = 0;
        virtual void discard() = 0;
        virtual void cancel() const = 0;
        virtual std::expected<PgResultRows, DbError> select_result(std::string_view sql,
                                                                   const std::vector<Param>& params) = 0;
    };
    explicit PostgresLease(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

    pg_conn* get() const { return impl_->get(); }
    void discard() { impl_->discard(); }
    // PostgresPool::select_result on this connection; a connection it left
    // broken is discarded.
    std::expected<PgResultRows, DbError> select_result(std::string_view sql, const std::vector<Param>& params) {
        return impl_->select_result(sql, params);
    }
    // Asks the server to stop the running statement; any thread may call it
    // while the lease lives. Blocks for one round trip.
    void cancel() const { impl_->cancel(); }

private:
    std::unique_ptr<Impl> impl_;
};

// A pool of Postgres connections, made by the PostgreSQL module. Every member
// blocks: call it on the blocking pool.
class PostgresPool {
public:
    // Opens the pool with its first connection; loads the module first.
    static std::expected<std::shared_ptr<PostgresPool>, DbError> connect(const ConnectTarget& target);

    PostgresPool() = default;
    PostgresPool(const PostgresPool&) = delete;
    PostgresPool& operator=(const PostgresPool&) = delete;
    virtual ~PostgresPool() = default;

    virtual std::expected<std::string, DbError> server_version() = 0;
    // Runs one statement on a pooled connection with binary parameters and
    // results; a failure is a driver error with libpq's message alone.
    virtual std::expected<PgBinaryRows, DbError> query_binary(const std::string& sql,
                                                              std::span<const PgParam> params) = 0;
    // Runs one read statement with its parameters bound in order and collects every row;
    // a failure carries the engine's own text.
    virtual std::expected<Rows, DbError> select(std::string_view sql, const std::vector<Param>& params) = 0;
    // The same, the rows left in libpq's result.
    virtual std::expected<PgResultRows, DbError> select_result(std::string_view sql,
                                                               const std::vector<Param>& params) = 0;
    // Waits (up to the pool's acquire time-out) for a connection of its own.
    virtual std::expected<PostgresLease, DbError> lease() = 0;
    // Lends a connection and begins a transaction on it; a driver error with
    // the driver's text alone on failure.
    virtual std::expected<std::unique_ptr<SqlTransaction>, DbError> begin() = 0;
    // Refuses new work and waits up to `wait` for lent connections.
    virtual void close(std::chrono::steady_clock::duration wait) = 0;
};

}  // namespace kestrova::db::driver
