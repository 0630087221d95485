#include "util/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "support/cancellable.hpp"
#include "support/eventually.hpp"
#include "support/io_threads.hpp"

namespace kestrova::util {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::IoThreads;
using test::spawn_future;

TEST(BlockingPool, RunsOnAnotherThreadAndResumesOnTheCallersExecutor) {
    IoThreads io(2);
    auto strand = asio::make_strand(io.executor());
    auto result = spawn_future(strand, [&]() -> Task<bool> {
        auto caller = std::this_thread::get_id();
        auto job_thread = co_await run_blocking([]() noexcept { return std::this_thread::get_id(); });
        auto moved = co_await run_blocking([]() noexcept { return std::make_unique<int>(7); });
        co_await run_blocking([]() noexcept {});
        co_return job_thread != caller&&* moved == 7 && strand.running_in_this_thread();
    });
    ASSERT_TRUE(test::ready_within(result));
    EXPECT_TRUE(result.get());
}

// Jobs that wait for each other can only finish if every one gets its own
// thread: the pool must grow instead of queueing them.
TEST(BlockingPool, GrowsSoLongJobsNeverStarveOthers) {
    constexpr int jobs = 48;
    IoThreads io(2);
    BlockingPool pool({.max_threads = 64, .idle_timeout = 10s});
    std::latch all_started(jobs);
    std::vector<std::future<int>> results;
    for (int i = 0; i < jobs; ++i)
        results.push_back(spawn_future(io.executor(), [&, i]() -> Task<int> {
            co_return co_await run_blocking(pool, [&, i]() noexcept {
                all_started.arrive_and_wait();
                return i;
            });
        }));
    for (int i = 0; i < jobs; ++i) {
        ASSERT_TRUE(test::ready_within(results[i]));
        EXPECT_EQ(results[i].get(), i);
    }
    EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(jobs));
}

TEST(BlockingPool, QueuesBeyondTheThreadCapAndRunsEverything) {
    BlockingPool pool({.max_threads = 3, .idle_timeout = 10s});
    std::atomic<int> running{0}, peak{0}, finished{0};
    std::latch release(1);
    for (int i = 0; i < 9; ++i)
        pool.submit([&]() noexcept {
            int now = ++running;
            for (int seen = peak.load(); seen < now && !peak.compare_exchange_weak(seen, now);) {
            }
            release.wait();
            --running;
            ++finished;
        });
    ASSERT_TRUE(eventually([&] { return running.load() == 3; }));
    EXPECT_EQ(pool.thread_count(), 3u);
    release.count_down();
    ASSERT_TRUE(eventually([&] { return finished.load() == 9; }));
    EXPECT_EQ(peak.load(), 3);
}

TEST(BlockingPool, IdleThreadsRetire) {
    BlockingPool pool({.max_threads = 8, .idle_timeout = 20ms});
    std::latch done(4);
    std::latch release(1);
    for (int i = 0; i < 4; ++i)
        pool.submit([&]() noexcept {
            release.wait();
            done.count_down();
        });
    release.count_down();
    done.wait();
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
    // A retired pool starts threads again on demand.
    std::promise<void> ran;
    pool.submit([&]() noexcept { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
}

TEST(BlockingPool, DestroyingAPoolFinishesQueuedJobs) {
    std::atomic<int> finished{0};
    {
        BlockingPool pool({.max_threads = 2, .idle_timeout = 10s});
        for (int i = 0; i < 20; ++i) pool.submit([&]() noexcept { ++finished; });
    }
    EXPECT_EQ(finished.load(), 20);
}

// A caller cancelled while its job runs still receives the job's result.
TEST(BlockingPool, CancellationDoesNotAbandonARunningJob) {
    IoThreads io(2);
    std::latch started(1), release(1);
    test::Cancellable waiting(io.executor(), [&]() -> Task<int> {
        co_return co_await run_blocking([&]() noexcept {
            started.count_down();
            release.wait();
            return 5;
        });
    });
    started.wait();
    waiting.cancel();
    release.count_down();
    ASSERT_TRUE(test::ready_within(waiting.future()));
    EXPECT_EQ(waiting.get(), 5);
}

// The caller's context is stopped and destroyed while its job runs, with the
// coroutine on the context itself or on a strand of it: the finished job must
// not resume the caller nor touch the context (under ASan, a hand-back that
// reached the context would be a use after free).
TEST(BlockingPool, AJobOutlivingItsCallersContextIsLeftUnobserved) {
    for (const bool on_strand : {false, true}) {
        SCOPED_TRACE(on_strand ? "strand" : "context");
        BlockingPool pool({.max_threads = 2, .idle_timeout = 10s});
        std::latch started(1), release(1);
        std::atomic<bool> job_done{false}, resumed{false};
        {
            asio::io_context context;
            auto caller = [&]() -> Task<void> {
                co_await run_blocking(pool, [&]() noexcept {
                    started.count_down();
                    release.wait();
                    job_done = true;
                });
                resumed = true;
            };
            if (on_strand)
                asio::co_spawn(asio::make_strand(context), caller, asio::detached);
            else
                asio::co_spawn(context, caller, asio::detached);
            std::thread runner([&] { context.run(); });
            started.wait();
            context.stop();
            runner.join();
        }
        release.count_down();
        ASSERT_TRUE(eventually([&] { return job_done.load() && pool.idle_count() == pool.thread_count(); }));
        EXPECT_FALSE(resumed.load());
    }
}

// A job that finished before its idle context was destroyed hands back to the
// context's queue, which the context's end clears without running it.
TEST(BlockingPool, AHandBackQueuedOnAnEndingContextIsDroppedWithIt) {
    BlockingPool pool({.max_threads = 2, .idle_timeout = 10s});
    std::latch started(1), release(1);
    std::atomic<bool> resumed{false};
    {
        asio::io_context context;
        asio::co_spawn(
            context,
            [&]() -> Task<void> {
                co_await run_blocking(pool, [&]() noexcept {
                    started.count_down();
                    release.wait();
                });
                resumed = true;
            },
            asio::detached);
        ASSERT_TRUE(eventually([&] {
            context.poll();
            return started.try_wait();
        }));
        release.count_down();
        ASSERT_TRUE(eventually([&] { return pool.idle_count() == pool.thread_count(); }));
    }
    EXPECT_FALSE(resumed.load());
}

}  // namespace
}  // namespace kestrova::util
