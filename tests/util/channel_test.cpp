/*
 * Checks a queue between many senders and one receiver, through coroutine waits, blocking calls
 * from plain threads and try_send. Senders are copied into each producer, and the channel ends for
 * the receiver when the last copy is gone or close() is called, after the queued items have been
 * handed out. Small capacities force senders to wait, which lets the tests look at order,
 * cancellation and timeouts. The stress tests at the end compare what was sent with what arrived
 * while both sides race.
 */
#include "util/channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/cancellable.hpp"
#include "support/io_threads.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::util {
namespace {

using test::IoThreads;
using test::run_task;
using test::spawn_future;

TEST(Channel, DeliversInOrderAndClosesWhenSendersAreGone) {
    auto [tx, rx] = Channel<int>::create(4);
    // The sender is moved into the closure, which makes it the only one; a copy left outside would
    // keep the channel open and the receive loop waiting.
    auto received = run_task([&, tx = std::move(tx)]() mutable -> Task<std::vector<int>> {
        // Three items fit into the four places, so this coroutine can finish sending before it
        // starts to receive. With a smaller buffer it would wait for itself.
        for (int i = 0; i < 3; ++i) co_await tx.send(i);
        { auto gone = std::move(tx); }
        std::vector<int> got;
        while (auto item = co_await rx.recv()) got.push_back(*item);
        co_return got;
    });
    EXPECT_EQ(received, (std::vector<int>{0, 1, 2}));
}

TEST(Channel, TrySendReportsFullAndClosed) {
    auto [tx, rx] = Channel<int>::create(2);
    EXPECT_EQ(tx.try_send(1), TrySendResult::sent);
    EXPECT_EQ(tx.try_send(2), TrySendResult::sent);
    EXPECT_EQ(tx.try_send(3), TrySendResult::full);
    // The queue still holds 1 and 2 at this point, so the next try_send shows that closed is
    // answered ahead of full.
    rx.close();
    EXPECT_EQ(tx.try_send(4), TrySendResult::closed);
    // What was queued before the close is still received.
    EXPECT_EQ(run_task([&]() -> Task<std::optional<int>> { co_return co_await rx.recv(); }), 1);
}

TEST(Channel, DroppingTheReceiverFailsWaitingAndLaterSenders) {
    IoThreads io(2);
    auto [tx, rx] = Channel<int>::create(1);
    // Takes the only place, so neither of the two senders below can complete until the receiver
    // goes away.
    tx.try_send(0);
    auto waiting = spawn_future(io.executor(), [tx = tx]() -> Task<bool> { co_return co_await tx.send(1); });
    std::thread blocked([tx = tx] { EXPECT_FALSE(tx.blocking_send(2)); });
    // Dropping the receiver must release both, whichever got in line first.
    { auto gone = std::move(rx); }
    blocked.join();
    ASSERT_TRUE(test::ready_within(waiting));
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(tx.try_send(3), TrySendResult::closed);
}

TEST(Channel, FullChannelMakesSendersWaitAndServesThemInOrder) {
    IoThreads io(4);
    auto [tx, rx] = Channel<int>::create(1);
    tx.try_send(0);
    // Each sender queues behind the previous one: start the next only once the
    // previous is parked, which try_send shows by answering full.
    std::vector<std::future<bool>> senders;
    for (int i = 1; i <= 5; ++i) {
        auto strand = asio::make_strand(io.executor());
        senders.push_back(spawn_future(strand, [tx = tx, i]() -> Task<bool> { co_return co_await tx.send(i); }));
        // The strand runs the sender up to its wait; a posted no-op after it tells when.
        std::promise<void> parked;
        asio::post(strand, [&] { parked.set_value(); });
        parked.get_future().wait();
    }
    std::vector<int> got;
    run_task([&]() -> Task<void> {
        // Six receives cover the 0 queued up front and the five waiting senders. The -1 stands for
        // an early end of the channel and would show up in the comparison.
        for (int i = 0; i <= 5; ++i) {
            auto item = co_await rx.recv();
            got.push_back(item.value_or(-1));
        }
    });
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (auto& s : senders) EXPECT_TRUE(s.get());
}

TEST(Channel, CancelledReceiveLeavesItemsQueued) {
    IoThreads io(2);
    auto [tx, rx] = Channel<std::string>::create(4);
    test::Cancellable waiting(io.executor(),
                              [&]() -> Task<std::optional<std::string>> { co_return co_await rx.recv(); });
    waiting.cancel();
    ASSERT_TRUE(test::ready_within(waiting.future()));
    EXPECT_EQ(waiting.get(), std::nullopt);
    // The cancelled receive has finished by now. If it still held a place as a waiter, it could
    // swallow this item and the next recv() would find nothing.
    tx.try_send("kept");
    EXPECT_EQ(run_task([&]() -> Task<std::optional<std::string>> { co_return co_await rx.recv(); }), "kept");
}

TEST(Channel, CancelledSendQueuesNothingAndReleasesItsPlace) {
    IoThreads io(2);
    auto [tx, rx] = Channel<int>::create(1);
    tx.try_send(1);
    test::Cancellable waiting(io.executor(), [tx = tx]() -> Task<bool> { co_return co_await tx.send(2); });
    waiting.cancel();
    ASSERT_TRUE(test::ready_within(waiting.future()));
    EXPECT_FALSE(waiting.get());
    auto got = run_task([&]() -> Task<std::vector<int>> {
        auto first = co_await rx.recv();
        // The same coroutine sends and receives, so this send must complete without help. If the
        // cancelled send still stood in line, it would wait behind it; if 2 had been queued, the
        // result would be 1, 2.
        co_await tx.send(3);  // room again, nobody ahead
        auto second = co_await rx.recv();
        co_return std::vector<int>{first.value_or(-1), second.value_or(-1)};
    });
    EXPECT_EQ(got, (std::vector<int>{1, 3}));
}

TEST(Channel, UnboundedNeverWaits) {
    auto [tx, rx] = Channel<int>::create(Channel<int>::unbounded);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(tx.try_send(i), TrySendResult::sent);
    // tx stays alive in this scope, so the explicit close is what ends the receive loop after the
    // 10000 queued items.
    tx.close();
    int count = run_task([&]() -> Task<int> {
        int n = 0;
        while (auto item = co_await rx.recv()) ++n;
        co_return n;
    });
    EXPECT_EQ(count, 10000);
}

// Coroutine senders and plain-thread senders against a small buffer: the
// receiver gets every item once, in each sender's order, and the end.
TEST(Channel, StressManyProducersOneConsumer) {
    constexpr int coroutines = 4, threads = 3, per_sender = 4000;
    IoThreads io(4);
    auto [tx, rx] = Channel<std::pair<int, int>>::create(8);
    auto consumer = spawn_future(asio::make_strand(io.executor()), [&rx]() -> Task<bool> {
        std::vector<int> next(coroutines + threads, 0);
        int total = 0;
        while (auto item = co_await rx.recv()) {
            // next[s] is the number expected from sender s; coroutines use 0 to 3 and threads 4 to
            // 6. After {2, 0} and {2, 1} it holds 2, so {2, 3} reveals a lost item and a second
            // {2, 1} a duplicate.
            if (next[item->first]++ != item->second) co_return false;
            ++total;
        }
        co_return total == (coroutines + threads) * per_sender;
    });
    std::vector<std::future<void>> producers;
    for (int s = 0; s < coroutines; ++s)
        producers.push_back(spawn_future(io.executor(), [s, tx = tx]() -> Task<void> {
            for (int i = 0; i < per_sender; ++i) {
                bool sent = co_await tx.send({s, i});
                EXPECT_TRUE(sent);
            }
        }));
    std::vector<std::thread> plain;
    for (int s = coroutines; s < coroutines + threads; ++s)
        plain.emplace_back([s, tx = tx] {
            for (int i = 0; i < per_sender; ++i) EXPECT_TRUE(tx.blocking_send({s, i}));
        });
    { auto last = std::move(tx); }
    // The test's own sender was given up just before, so the channel closes as soon as the last
    // producer drops its copy. Otherwise the consumer would never see the end.
    for (auto& t : plain) t.join();
    for (auto& p : producers) p.get();
    ASSERT_TRUE(test::ready_within(consumer));
    EXPECT_TRUE(consumer.get());
}

// Receives and sends that keep timing out race with the other side; nothing is
// lost or duplicated: an item is received exactly when its send answered true.
TEST(Channel, StressTimedOutWaitsNeverLoseItems) {
    constexpr int total = 3000;
    IoThreads io(4);
    auto [tx, rx] = Channel<int>::create(2);
    auto producer = spawn_future(io.executor(), [tx = tx]() -> Task<std::vector<int>> {
        std::vector<int> sent;
        for (int i = 0; i < total; ++i) {
            // An empty optional means the time ran out, and an inner false means the send failed.
            // Only an inner true is recorded; a timed-out number is not retried, so sent may have
            // gaps.
            auto delivered = co_await with_timeout(tx.send(i), std::chrono::microseconds(30));
            if (delivered == std::optional<bool>(true)) sent.push_back(i);
        }
        co_return sent;
    });
    auto consumer = spawn_future(io.executor(), [&rx]() -> Task<std::vector<int>> {
        std::vector<int> got;
        for (;;) {
            // The result has two layers: an empty outer optional is a timeout and the loop tries
            // again, while an empty inner one is the end of the channel.
            auto item = co_await with_timeout(rx.recv(), std::chrono::microseconds(30));
            if (!item) continue;
            if (!*item) co_return got;
            got.push_back(**item);
        }
    });
    auto sent = producer.get();
    { auto last = std::move(tx); }
    ASSERT_TRUE(test::ready_within(consumer));
    // Comparing the whole vectors catches a lost, a repeated and a reordered item at once. The
    // size check after it keeps two empty vectors from passing.
    EXPECT_EQ(consumer.get(), sent);
    EXPECT_GT(sent.size(), 0u);
}

}  // namespace
}  // namespace kestrova::util
