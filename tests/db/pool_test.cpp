/*
 * Checks how a connection pool lends, queues, times out, replaces and closes, with plain integers
 * as its connections. A test makes a Counting, takes a pool from it, and drives the pool through
 * leases that return their connection when they end. The opener hands out 1, 2, 3 and so on, so
 * the number inside a lease tells how many opens came before it. The pool's callbacks point back
 * at the Counting, which must therefore be declared before the pool and stay where it is.
 */
#include "db/driver/pool.hpp"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.hpp"

namespace kestrova::db::driver {
namespace {

using namespace std::chrono_literals;

// Connections are numbers; the pool's opener counts them and the checker can be told to fail.
struct Counting {
    std::atomic<int> opened = 0;
    std::atomic<bool> alive = true;
    std::atomic<bool> refuse = false;

    ConnectionPool<int> pool(PoolSettings settings) {
        return ConnectionPool<int>(
            settings,
            [this]() -> std::expected<int, DbError> {
                // A refused open leaves the count alone, so the next good one still gets the next
                // number.
                if (refuse) return std::unexpected(DbError::driver("refused"));
                return ++opened;
            },
            [this](int&) { return alive.load(); });
    }
};

PoolSettings sized(std::size_t n) {
    PoolSettings settings;
    settings.max_connections = n;
    settings.acquire_timeout = 10s;
    return settings;
}

TEST(ConnectionPool, LendsUpToItsSizeAndServesWaitersInArrivalOrder) {
    Counting c;
    auto pool = c.pool(sized(1));
    ASSERT_TRUE(pool.open_first());
    auto first = pool.acquire();
    ASSERT_TRUE(first);
    EXPECT_EQ(**first, 1);

    std::vector<int> order;
    std::mutex order_mutex;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            // The lease is declared before the lock and so ends after it: this waiter has recorded
            // its number before the connection passes on.
            auto lease = pool.acquire();
            ASSERT_TRUE(lease);
            std::lock_guard lock(order_mutex);
            order.push_back(i);
        });
        // Each waiter queues before the next starts.
        ASSERT_TRUE(test::eventually([&] { return pool.waiting_callers() == static_cast<std::size_t>(i + 1); }));
    }
    { auto done = std::move(*first); }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(c.opened, 1);  // one connection served everyone
}

TEST(ConnectionPool, AWaiterGivesUpAtTheAcquireTimeOut) {
    Counting c;
    PoolSettings settings = sized(1);
    settings.acquire_timeout = 50ms;
    auto pool = c.pool(settings);
    auto held = pool.acquire();
    ASSERT_TRUE(held);
    // The only place is taken by held, so this call waits out the full 50 ms.
    auto late = pool.acquire();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text, pool_timed_out_text);
    // The turn of the waiter that gave up passes on.
    { auto done = std::move(*held); }
    EXPECT_TRUE(pool.acquire());
}

TEST(ConnectionPool, BrokenOrExpiredConnectionsAreReplacedBeforeLending) {
    Counting c;
    PoolSettings settings = sized(2);
    auto pool = c.pool(settings);
    ASSERT_TRUE(pool.open_first());
    c.alive = false;
    {
        auto lease = pool.acquire();
        ASSERT_TRUE(lease);
        // The checker still answers false here, so the success also shows that a newly opened
        // connection is lent regardless of it.
        EXPECT_EQ(**lease, 2);  // the first failed its check
    }
    c.alive = true;

    PoolSettings short_lived = sized(2);
    short_lived.max_lifetime = 0ms;
    auto aging = c.pool(short_lived);
    ASSERT_TRUE(aging.open_first());
    auto fresh = aging.acquire();
    ASSERT_TRUE(fresh);
    // Both pools share one Counting: the first used 1 and 2, open_first made 3, and that one
    // expired at once.
    EXPECT_EQ(**fresh, 4);
    EXPECT_EQ(aging.open_connections(), 1u);
}

TEST(ConnectionPool, CloseRefusesNewWorkAndWaitsForLentConnections) {
    Counting c;
    auto pool = c.pool(sized(2));
    ASSERT_TRUE(pool.open_first());
    auto lent = std::make_unique<ConnectionPool<int>::Lease>(std::move(*pool.acquire()));

    auto closing = std::async(std::launch::async, [&] { pool.close(60s); });
    EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout);
    // Only one of two places is lent, so until close takes effect this succeeds and gives the
    // lease straight back.
    EXPECT_TRUE(test::eventually([&] { return !pool.acquire(); }));
    EXPECT_EQ(pool.acquire().error().text, pool_closed_text);
    lent.reset();
    closing.get();
    EXPECT_EQ(pool.open_connections(), 0u);

    // A bounded close leaves a lent connection to end when it comes back.
    Counting d;
    auto bounded = d.pool(sized(1));
    auto still_out = bounded.acquire();
    ASSERT_TRUE(still_out);
    bounded.close(10ms);
    EXPECT_EQ(bounded.open_connections(), 1u);
    { auto done = std::move(*still_out); }
    EXPECT_EQ(bounded.open_connections(), 0u);
}

TEST(ConnectionPool, AFailedOpenFreesItsPlace) {
    Counting c;
    auto pool = c.pool(sized(1));
    c.refuse = true;
    auto refused = pool.acquire();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "refused");
    c.refuse = false;
    // Had the refused open kept the single place, this would time out.
    EXPECT_TRUE(pool.acquire());
}

}  // namespace
}  // namespace kestrova::db::driver
