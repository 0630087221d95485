#pragma once

// Statements on one leased pool connection, raced against a cancellation
// token: when it fires, the running statement is stopped on the server and
// the connection is never lent again. The SQL query engines and the table
// pages of the database socket run their statements this way.

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "db/error.hpp"
#include "db/query/blocking_job.hpp"
#include "util/awaitable.hpp"
#include "util/blocking_pool.hpp"
#include "util/cancellation_token.hpp"

namespace kestrova::db::query {

inline constexpr std::string_view cancelled_text = "query cancelled";

inline DbError cancelled_error() { return DbError::driver(std::string(cancelled_text)); }

// One leased connection, shared with the blocking jobs that use it: it goes
// back to the pool with the last of them, or is ended when marked.
template <class Lease>
struct SharedLease {
    explicit SharedLease(Lease l) : lease(std::move(l)) {}
    SharedLease(const SharedLease&) = delete;
    SharedLease& operator=(const SharedLease&) = delete;
    ~SharedLease() {
        if (discard.load()) lease.discard();
    }
    Lease lease;
    std::atomic<bool> discard = false;
};

template <class Pool>
using PoolLease = typename decltype(std::declval<Pool&>().lease())::value_type;

// A connection of `pool`, waited for on the blocking pool; the cancellation
// error when the token fires first (a connection lent later goes straight back).
template <class Pool>
Task<std::expected<std::shared_ptr<SharedLease<PoolLease<Pool>>>, DbError>> lease_or_cancel(
    std::shared_ptr<Pool> pool, util::CancellationToken token) {
    auto acquire = [pool](std::stop_token) noexcept { return pool->lease(); };
    auto leased = co_await run_cancellable(std::move(acquire), token);
    if (!leased) co_return std::unexpected(cancelled_error());
    if (!*leased) co_return std::unexpected(std::move(leased->error()));
    co_return std::make_shared<SharedLease<PoolLease<Pool>>>(std::move(**leased));
}

// Runs `job`, a statement on `connection`, on the blocking pool; none when the
// token fired first. The statement is then stopped on the server (PQcancel,
// KILL QUERY from a side connection, sqlite3_interrupt) and the connection is
// ended once the job lets go of it: it may be mid-protocol.
template <class T, class Lease, class Job>
Task<std::optional<T>> run_on_lease(std::shared_ptr<SharedLease<Lease>> connection, Job job,
                                    util::CancellationToken token) {
    auto statement = [job = std::move(job)](std::stop_token) mutable noexcept -> T { return job(); };
    auto outcome = co_await run_cancellable(std::move(statement), token);
    if (!outcome) {
        connection->discard = true;
        auto stop = [connection]() noexcept { connection->lease.cancel(); };
        util::BlockingPool::shared().submit(std::move(stop));
    }
    co_return outcome;
}

}  // namespace kestrova::db::query
