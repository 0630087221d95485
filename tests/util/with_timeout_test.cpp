#include "util/with_timeout.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include "support/cancellable.hpp"
#include "support/io_threads.hpp"
#include "util/channel.hpp"

namespace kestrova::util {
namespace {

using namespace std::chrono_literals;

TEST(WithTimeout, AnswersTheResultWhenInTimeAndNulloptWhenLate) {
    test::IoThreads io(2);
    auto [tx, rx] = Channel<int>::create(4);
    auto outcome = test::spawn_future(io.executor(), [&]() -> Task<std::pair<std::optional<int>, bool>> {
        auto late = co_await with_timeout(rx.recv(), 1ms);
        tx.try_send(3);
        auto in_time = co_await with_timeout(rx.recv(), 30s);
        bool void_in_time = co_await with_timeout(
            []() -> Task<void> { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }(),
            30s);
        co_return std::pair{late.has_value() ? std::optional<int>(-1) : in_time.value_or(std::nullopt), void_in_time};
    });
    ASSERT_TRUE(test::ready_within(outcome));
    auto [value, void_in_time] = outcome.get();
    EXPECT_EQ(value, 3);
    EXPECT_TRUE(void_in_time);
}

// The caller's cancellation arrives from another strand while the timed task
// is ending: it must either cancel the task or find it finished, never reach
// the task's cancellation after the task is gone (the sanitizer build reports
// that as a use after free).
TEST(WithTimeout, ACancellationRacingTheTaskEndIsSafe) {
    test::IoThreads io(4);
    for (int round = 0; round < 500; ++round) {
        test::Cancellable waiting(io.executor(), []() -> Task<bool> {
            co_return co_await with_timeout(
                []() -> Task<void> { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }(),
                30s);
        });
        waiting.cancel();
        ASSERT_TRUE(test::ready_within(waiting.future()));
        try {
            waiting.get();
        } catch (const boost::system::system_error&) {
            // Cancelled before the task ended: also an answer.
        }
    }
}

}  // namespace
}  // namespace kestrova::util
