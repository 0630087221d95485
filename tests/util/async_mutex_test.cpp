/*
 * Exercises a mutex for coroutines: exclusion under load, the order of waiters, and waiters that
 * are cancelled or time out. lock() is awaited while try_lock() answers at once; both give a guard
 * that tests false when the lock was not obtained and releases it on unlock() or at the end of its
 * scope. The stress and cancellation tests finish with a try_lock() that must succeed, which shows
 * that no ownership was left behind.
 */
#include "util/async_mutex.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/cancellable.hpp"
#include "support/io_threads.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::util {
namespace {

using test::IoThreads;
using test::spawn_future;

// Coroutines on many threads hold the lock across a suspension; a plain
// counter protected by it must never see two holders.
TEST(AsyncMutex, StressExcludesAcrossThreadsAndSuspensions) {
    constexpr int workers = 16, rounds = 500;
    IoThreads io(4);
    AsyncMutex mutex;
    // Plain variables on purpose: the mutex alone orders access to them, so a broken lock can also
    // show up as a wrong total.
    int inside = 0, total = 0;
    bool overlap = false;
    std::vector<std::future<void>> done;
    for (int w = 0; w < workers; ++w)
        done.push_back(spawn_future(io.executor(), [&]() -> Task<void> {
            for (int r = 0; r < rounds; ++r) {
                auto guard = co_await mutex.lock();
                if (++inside != 1) overlap = true;
                // Suspends while holding the guard, so the coroutine may resume on another of the
                // four threads and the lock must not depend on the thread that took it.
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                ++total;
                --inside;
            }
        }));
    for (auto& d : done) d.get();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(total, workers * rounds);
    EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
    IoThreads io(4);
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    EXPECT_FALSE(mutex.try_lock());
    std::vector<int> order;
    std::vector<std::future<void>> waiters;
    for (int i = 0; i < 5; ++i) {
        // Each waiter has its own strand, and the next one starts only after the marker posted
        // behind it has run. That fixes the arrival order as 0 to 4.
        auto strand = asio::make_strand(io.executor());
        waiters.push_back(spawn_future(strand, [&, i]() -> Task<void> {
            auto guard = co_await mutex.lock();
            // Needs no lock of its own, since the push happens while the guard is held.
            order.push_back(i);
        }));
        std::promise<void> parked;  // runs on the strand after the waiter has parked
        asio::post(strand, [&] { parked.set_value(); });
        parked.get_future().wait();
    }
    held.unlock();
    for (auto& w : waiters) w.get();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncMutex, CancelledLockAnswersAnEmptyGuardAndTheMutexStaysUsable) {
    IoThreads io(2);
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    test::Cancellable waiting(io.executor(), [&]() -> Task<bool> {
        auto guard = co_await mutex.lock();
        co_return static_cast<bool>(guard);
    });
    // The lock is still held, so only the cancellation can end this wait; it ends with an empty
    // guard, not an exception.
    waiting.cancel();
    ASSERT_TRUE(test::ready_within(waiting.future()));
    EXPECT_FALSE(waiting.get());
    held.unlock();
    EXPECT_TRUE(mutex.try_lock());
}

// Lock attempts that time out race with unlocks; a lock granted to a waiter
// that lost its race is passed on, so the mutex ends free and never doubly held.
TEST(AsyncMutex, StressTimedOutLocksNeverLeakOwnership) {
    IoThreads io(4);
    AsyncMutex mutex;
    int inside = 0;
    bool overlap = false;
    std::vector<std::future<int>> done;
    for (int w = 0; w < 8; ++w)
        done.push_back(spawn_future(io.executor(), [&]() -> Task<int> {
            int acquired = 0;
            for (int r = 0; r < 300; ++r) {
                auto guard = co_await with_timeout(mutex.lock(), std::chrono::microseconds(20));
                // Two ways to come away without the lock: no result because time ran out, or a
                // result holding an empty guard.
                if (!guard || !*guard) continue;
                if (++inside != 1) overlap = true;
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                --inside;
                ++acquired;
            }
            co_return acquired;
        }));
    int acquired = 0;
    for (auto& d : done) acquired += d.get();
    EXPECT_FALSE(overlap);
    // Without this check the test could pass with every attempt timing out.
    EXPECT_GT(acquired, 0);
    EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace kestrova::util
