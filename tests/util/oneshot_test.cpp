/*
 * Checks a channel that carries a single value from one sender to one receiver. A wait ends with
 * the value, with closed when the sender goes away without sending, or with cancelled when the
 * wait itself is stopped. The sender in turn learns from receiver_alive() and send() whether
 * anyone is left to take the value.
 */
#include "util/oneshot.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/cancellable.hpp"
#include "support/io_threads.hpp"

namespace kestrova::util {
namespace {

using test::IoThreads;
using test::spawn_future;

TEST(OneShot, DeliversTheValueSentFromAnotherThread) {
    IoThreads io(2);
    auto [tx, rx] = OneShot<std::string>::create();
    auto waiting = spawn_future(
        io.executor(), [&rx]() -> Task<std::expected<std::string, OneShotError>> { co_return co_await rx.wait(); });
    // The send may come before or after the coroutine starts to wait, and the value has to arrive
    // in either case.
    std::thread([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("reply")); }).join();
    ASSERT_TRUE(test::ready_within(waiting));
    EXPECT_EQ(waiting.get(), "reply");
}

TEST(OneShot, SenderDroppedWithoutSendingClosesTheWait) {
    IoThreads io(2);
    auto [tx, rx] = OneShot<int>::create();
    auto waiting = spawn_future(io.executor(),
                                [&rx]() -> Task<std::expected<int, OneShotError>> { co_return co_await rx.wait(); });
    { auto gone = std::move(tx); }
    ASSERT_TRUE(test::ready_within(waiting));
    EXPECT_EQ(waiting.get(), std::unexpected(OneShotError::closed));
}

TEST(OneShot, SendToADroppedReceiverFails) {
    auto [tx, rx] = OneShot<int>::create();
    EXPECT_TRUE(tx.receiver_alive());
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.receiver_alive());
    EXPECT_FALSE(tx.send(1));
}

TEST(OneShot, CancelledWaitLeavesTheValueForTheNextWait) {
    IoThreads io(2);
    auto [tx, rx] = OneShot<int>::create();
    test::Cancellable waiting(io.executor(),
                              [&rx]() -> Task<std::expected<int, OneShotError>> { co_return co_await rx.wait(); });
    waiting.cancel();
    ASSERT_TRUE(test::ready_within(waiting.future()));
    // Cancelled is kept apart from closed because the sender is still there and the receiver can
    // wait again.
    EXPECT_EQ(waiting.get(), std::unexpected(OneShotError::cancelled));
    // No wait is pending now, so the value must be stored until the next one asks for it.
    tx.send(7);
    EXPECT_EQ(test::run_task([&rx]() -> Task<std::expected<int, OneShotError>> { co_return co_await rx.wait(); }), 7);
}

TEST(OneShot, StressSendRacesWithTheWait) {
    IoThreads io(4);
    for (int round = 0; round < 2000; ++round) {
        auto [tx, rx] = OneShot<int>::create();
        auto waiting = spawn_future(
            io.executor(),
            [rx = std::move(rx)]() mutable -> Task<std::expected<int, OneShotError>> { co_return co_await rx.wait(); });
        std::thread sender([tx = std::move(tx), round]() mutable {
            // Odd rounds send nothing, and the sender dies with the thread's closure: round 4 must
            // yield 4 and round 5 closed.
            if (round % 2 == 0) tx.send(round);
        });
        sender.join();
        ASSERT_TRUE(test::ready_within(waiting));
        auto result = waiting.get();
        if (round % 2 == 0) {
            ASSERT_EQ(result, round);
        } else {
            ASSERT_EQ(result, std::unexpected(OneShotError::closed));
        }
    }
}

}  // namespace
}  // namespace kestrova::util
