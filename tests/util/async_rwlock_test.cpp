/*
 * Checks a reader-writer lock for coroutines: readers share, a writer is alone, and a waiting
 * writer holds back readers that come after it. The ordering tests use start_parked() to queue
 * coroutines one after another, then release or cancel the one in front and watch who gets in. The
 * stress test mixes plain and timed attempts and counts holders itself. Guards returned from a
 * coroutine carry the lock out to the test, which decides when it is released.
 */
#include "util/async_rwlock.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/cancellable.hpp"
#include "support/io_threads.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::util {
namespace {

using test::IoThreads;
using test::spawn_future;

// Starts `make()` on a fresh strand and returns once it has run up to its first wait.
template <typename F>
auto start_parked(IoThreads& io, F make) {
    // The coroutine and the marker share a strand, so the marker can run only when the coroutine
    // has suspended or finished.
    auto strand = asio::make_strand(io.executor());
    auto future = spawn_future(strand, std::move(make));
    std::promise<void> parked;
    asio::post(strand, [&] { parked.set_value(); });
    parked.get_future().wait();
    return future;
}

TEST(AsyncRwLock, ReadersShareWritersExclude) {
    AsyncRwLock lock;
    auto r1 = lock.try_read();
    auto r2 = lock.try_read();
    EXPECT_TRUE(r1 && r2);
    EXPECT_FALSE(lock.try_write());
    // Both read guards have to go before a writer can enter.
    r1.unlock();
    r2.unlock();
    auto w = lock.try_write();
    EXPECT_TRUE(w);
    EXPECT_FALSE(lock.try_read());
    EXPECT_FALSE(lock.try_write());
}

// A waiting writer keeps later readers out; when it is done the readers queued
// behind it enter together.
TEST(AsyncRwLock, WaitingWriterBlocksNewReaders) {
    IoThreads io(4);
    AsyncRwLock lock;
    auto early_reader = lock.try_read();
    std::vector<std::string> events;
    // Readers let in together may note their events from different threads, so the list needs a
    // mutex beside the lock under test.
    std::mutex events_mutex;
    auto note = [&](std::string e) {
        std::lock_guard l(events_mutex);
        events.push_back(std::move(e));
    };
    auto writer = start_parked(io, [&]() -> Task<AsyncRwLock::WriteGuard> {
        auto guard = co_await lock.write();
        note("writer");
        co_return guard;
    });
    // Only a reader holds the lock here, so the refusal comes from the queued writer.
    EXPECT_FALSE(lock.try_read());
    std::vector<std::future<AsyncRwLock::ReadGuard>> readers;
    for (int i = 0; i < 3; ++i)
        readers.push_back(start_parked(io, [&]() -> Task<AsyncRwLock::ReadGuard> {
            auto guard = co_await lock.read();
            note("reader");
            co_return guard;
        }));
    early_reader.unlock();
    auto write_guard = writer.get();
    ASSERT_TRUE(write_guard);
    // Read without events_mutex: the write guard is still held, so no reader can be adding a note.
    EXPECT_EQ(events, std::vector<std::string>{"writer"});
    write_guard.unlock();
    std::vector<AsyncRwLock::ReadGuard> held;
    // Each guard is kept in held, so if readers excluded one another the second get() would wait
    // forever.
    for (auto& r : readers) held.push_back(r.get());  // all three hold the lock at once
    for (auto& h : held) EXPECT_TRUE(h);
    EXPECT_EQ(events.size(), 4u);
    EXPECT_FALSE(lock.try_write());
}

// A writer that gives up while waiting must not keep holding back the readers
// that queued behind it.
TEST(AsyncRwLock, CancelledWriterLetsQueuedReadersIn) {
    IoThreads io(4);
    AsyncRwLock lock;
    auto reader = lock.try_read();
    test::Cancellable writer(io.executor(), [&]() -> Task<bool> {
        auto guard = co_await lock.write();
        co_return static_cast<bool>(guard);
    });
    {
        // The same marker technique on the writer's own strand, so that the writer is queued
        // before the reader that follows.
        std::promise<void> parked;
        asio::post(writer.strand(), [&] { parked.set_value(); });
        parked.get_future().wait();
    }
    auto queued_reader = start_parked(io, [&]() -> Task<bool> {
        auto guard = co_await lock.read();
        co_return static_cast<bool>(guard);
    });
    writer.cancel();
    ASSERT_TRUE(test::ready_within(writer.future()));
    EXPECT_FALSE(writer.get());
    // The first reader keeps its guard throughout, so the queued reader must be let in by the
    // writer's departure, not by an unlock.
    ASSERT_TRUE(test::ready_within(queued_reader));
    EXPECT_TRUE(queued_reader.get());
}

// Readers and writers on many threads, some giving up on timeouts: a writer is
// always alone, readers never overlap a writer, and the lock ends free.
TEST(AsyncRwLock, StressInvariantsHold) {
    IoThreads io(4);
    AsyncRwLock lock;
    std::atomic<int> readers{0}, writers{0};
    std::atomic<bool> violated{false};
    std::vector<std::future<void>> done;
    for (int w = 0; w < 12; ++w)
        done.push_back(spawn_future(io.executor(), [&, w]() -> Task<void> {
            for (int r = 0; r < 300; ++r) {
                // A quarter of the rounds write and a third are timed, which gives all four mixes.
                // For worker 0, round 0 is a timed write, 1 a plain read, 3 a timed read and 4 a
                // plain write.
                bool write = (w + r) % 4 == 0;
                bool timed = r % 3 == 0;
                auto pause = [&]() -> Task<void> {
                    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                };
                if (write) {
                    AsyncRwLock::WriteGuard guard;
                    if (timed) {
                        auto timed_guard = co_await with_timeout(lock.write(), std::chrono::microseconds(20));
                        // When time ran out the outer guard stays empty, and the round is skipped
                        // below.
                        if (timed_guard) guard = std::move(*timed_guard);
                    } else {
                        guard = co_await lock.write();
                    }
                    if (!guard) continue;
                    // Writers and readers both add themselves first and look at the other side
                    // afterwards, so of two that overlap at least one sees the other.
                    if (writers.fetch_add(1) != 0 || readers.load() != 0) violated = true;
                    co_await pause();
                    // The count goes down before the guard leaves its scope; the other way round,
                    // the next holder could see a stale count and report a false violation.
                    writers.fetch_sub(1);
                } else {
                    AsyncRwLock::ReadGuard guard;
                    if (timed) {
                        auto timed_guard = co_await with_timeout(lock.read(), std::chrono::microseconds(20));
                        if (timed_guard) guard = std::move(*timed_guard);
                    } else {
                        guard = co_await lock.read();
                    }
                    if (!guard) continue;
                    readers.fetch_add(1);
                    if (writers.load() != 0) violated = true;
                    co_await pause();
                    readers.fetch_sub(1);
                }
            }
        }));
    for (auto& d : done) d.get();
    EXPECT_FALSE(violated);
    EXPECT_TRUE(lock.try_write());
}

}  // namespace
}  // namespace kestrova::util
