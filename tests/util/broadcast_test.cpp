/*
 * Checks a broadcast channel in which each receiver reads at its own pace from a bounded store of
 * recent items. A receiver sees what was sent after it subscribed, is told how many items it lost
 * when it fell behind, and drains what is held before it sees the channel closed. Closing happens
 * by close() or when the last sender handle is gone, so several tests move or reset handles at a
 * chosen point. try_recv() covers the exact cases on one thread; recv() is used for waiting,
 * cancellation and stress.
 */
#include "util/broadcast.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/cancellable.hpp"
#include "support/io_threads.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::util {
namespace {

using test::IoThreads;
using test::run_task;
using test::spawn_future;
using Kind = RecvError::Kind;

TEST(Broadcast, EachReceiverSeesWhatWasSentAfterItSubscribed) {
    Broadcast<int> tx(8);
    auto early = tx.subscribe();
    // send() returns the number of receivers: 1 here, 2 once late has joined.
    EXPECT_EQ(tx.send(1), 1u);
    auto late = tx.subscribe();
    EXPECT_EQ(tx.send(2), 2u);
    EXPECT_EQ(tx.receiver_count(), 2u);

    EXPECT_EQ(early.try_recv(), 1);
    EXPECT_EQ(early.try_recv(), 2);
    EXPECT_EQ(early.try_recv().error().kind, Kind::empty);
    EXPECT_EQ(late.try_recv(), 2);
    EXPECT_EQ(late.try_recv().error().kind, Kind::empty);
}

TEST(Broadcast, ItemsSentWithoutReceiversAreDropped) {
    Broadcast<int> tx(4);
    // With nobody subscribed the item is not kept for later, so the receiver made next finds
    // nothing.
    EXPECT_EQ(tx.send(1), 0u);
    auto rx = tx.subscribe();
    EXPECT_EQ(rx.try_recv().error().kind, Kind::empty);
}

// The count a lagging receiver is told is exactly what it lost, and it goes on
// from the oldest item still held.
TEST(Broadcast, LagCountIsExact) {
    struct Case {
        std::size_t capacity;
        int sent;
        // How many of the first items are received right after being sent, so that the lag starts
        // from a position other than zero.
        int read_before;
    };
    for (Case c : {Case{4, 10, 0}, Case{4, 5, 0}, Case{1, 3, 0}, Case{3, 9, 2}, Case{16, 16, 0}, Case{5, 12, 4}}) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " sent " << c.sent);
        Broadcast<int> tx(c.capacity);
        auto rx = tx.subscribe();
        int next = 0;
        for (int i = 0; i < c.sent; ++i) {
            tx.send(i);
            if (i < c.read_before) {
                EXPECT_EQ(rx.try_recv(), next++);
            }
        }
        // Items are numbered from 0, so this is the first one still held. With capacity 3, 9 sent
        // and 2 read, oldest is 6 and next is 2: items 2 to 5 are lost and the lag is 4. With
        // capacity 16 and 16 sent, oldest is 0 and no lag is reported.
        int oldest = c.sent - static_cast<int>(c.capacity);
        if (oldest > next) {
            auto lag = rx.try_recv();
            ASSERT_FALSE(lag);
            EXPECT_EQ(lag.error(), (RecvError{Kind::lagged, static_cast<std::uint64_t>(oldest - next)}));
            next = oldest;
        }
        for (; next < c.sent; ++next) EXPECT_EQ(rx.try_recv(), next);
        EXPECT_EQ(rx.try_recv().error().kind, Kind::empty);
    }
}

TEST(Broadcast, ReceiversDrainThenSeeClosedWhenEverySenderIsGone) {
    auto tx = std::make_unique<Broadcast<std::string>>(4);
    auto rx = tx->subscribe();
    // A copy is a second sender on the same channel, so resetting the first handle must leave the
    // stream open for "b".
    auto copy = std::make_unique<Broadcast<std::string>>(*tx);
    tx->send("a");
    tx.reset();
    copy->send("b");
    EXPECT_EQ(rx.try_recv(), "a");
    copy.reset();
    EXPECT_EQ(rx.try_recv(), "b");
    EXPECT_EQ(rx.try_recv().error().kind, Kind::closed);
    // Awaiting a receiver that is already closed and drained answers closed instead of waiting.
    EXPECT_EQ(
        run_task([&]() -> Task<std::expected<std::string, RecvError>> { co_return co_await rx.recv(); }).error().kind,
        Kind::closed);
}

TEST(Broadcast, CloseEndsTheStreamAfterWhatIsHeldAndRefusesNewItems) {
    Broadcast<int> tx(4);
    auto rx = tx.subscribe();
    // Six items into four places: 0 and 1 are pushed out, which is the lag of 2 below, and 2 to 5
    // remain readable after close().
    for (int i = 0; i < 6; ++i) tx.send(i);
    tx.close();
    EXPECT_EQ(tx.send(7), 0u);
    EXPECT_EQ(rx.try_recv().error(), (RecvError{Kind::lagged, 2}));
    for (int i = 2; i < 6; ++i) EXPECT_EQ(rx.try_recv(), i);
    EXPECT_EQ(rx.try_recv().error().kind, Kind::closed);
    // Subscribing after the close still gives a receiver, which reports closed from the start.
    EXPECT_EQ(tx.subscribe().try_recv().error().kind, Kind::closed);
}

// An item is released once every receiver that could see it took it or left.
TEST(Broadcast, ItemsAreFreedWhenEveryReceiverHasThem) {
    Broadcast<std::shared_ptr<int>> tx(4);
    auto a = tx.subscribe();
    // Held by pointer so that this receiver can leave in the middle of the test.
    auto b = std::make_unique<Broadcast<std::shared_ptr<int>>::Receiver>(tx.subscribe());
    auto item = std::make_shared<int>(1);
    std::weak_ptr<int> watch = item;
    // Moved in, so the test keeps no strong reference and watch follows only what the channel and
    // receivers hold.
    tx.send(std::move(item));
    EXPECT_TRUE(a.try_recv());
    // a has taken the item and dropped its copy, but b has not read it yet, so the channel must
    // keep it.
    EXPECT_FALSE(watch.expired());
    b.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(Broadcast, WaitingReceiverIsResumedOnItsOwnExecutorNotOnTheSendersThread) {
    IoThreads io(2);
    Broadcast<int> tx(4);
    auto rx = tx.subscribe();
    auto strand = asio::make_strand(io.executor());
    auto done = spawn_future(strand, [&]() -> Task<std::pair<int, bool>> {
        auto item = co_await rx.recv();
        // Evaluated after the resume, so it tells whether the coroutine came back on its strand
        // although send() ran on a plain thread.
        co_return std::pair{item.value_or(-1), strand.running_in_this_thread()};
    });
    std::thread sender([&] {
        while (tx.send(42) == 0) std::this_thread::yield();  // not subscribed yet: dropped, try again
    });
    sender.join();
    ASSERT_TRUE(test::ready_within(done));
    auto [item, on_strand] = done.get();
    EXPECT_EQ(item, 42);
    EXPECT_TRUE(on_strand);
}

TEST(Broadcast, CancelledReceiveConsumesNothing) {
    IoThreads io(2);
    Broadcast<int> tx(4);
    auto rx = tx.subscribe();

    test::Cancellable waiting(io.executor(),
                              [&]() -> Task<std::expected<int, RecvError>> { co_return co_await rx.recv(); });
    // Nothing has been sent, so only the cancellation can finish the wait, and it arrives as an
    // error value.
    waiting.cancel();
    ASSERT_TRUE(test::ready_within(waiting.future()));
    EXPECT_EQ(waiting.get().error().kind, Kind::cancelled);

    // The same through a timer race and through with_timeout.
    auto raced = spawn_future(io.executor(), [&]() -> Task<std::size_t> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
        // Index 0 is the receive and 1 the timer, which wins because no item comes. as_tuple makes
        // the timer's error part of its result instead of an exception.
        auto r = co_await (rx.recv() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        co_return r.index();
    });
    ASSERT_TRUE(test::ready_within(raced));
    EXPECT_EQ(raced.get(), 1u);
    auto timed = spawn_future(io.executor(), [&]() -> Task<bool> {
        auto item = co_await with_timeout(rx.recv(), std::chrono::milliseconds(1));
        co_return item.has_value();
    });
    ASSERT_TRUE(test::ready_within(timed));
    EXPECT_FALSE(timed.get());

    // Three receives on rx have been abandoned by now; none of them may take this item or move the
    // receiver past it.
    tx.send(5);
    EXPECT_EQ(rx.try_recv(), 5);
}

// Senders on plain threads, receivers on a multi-threaded context: with room for
// everything, every receiver gets every item once, each sender's in order.
TEST(Broadcast, StressEveryReceiverGetsEverythingInSenderOrder) {
    constexpr int senders = 4, per_sender = 5000, receivers = 6;
    IoThreads io(4);
    // Room for all 4 * 5000 = 20000 items, so even a receiver that has read nothing yet cannot
    // lag.
    Broadcast<std::pair<int, int>> tx(senders * per_sender);
    std::vector<Broadcast<std::pair<int, int>>::Receiver> rxs;
    // Everyone subscribes before the first send, and the vector does not grow afterwards, because
    // the coroutines keep references to its elements.
    for (int r = 0; r < receivers; ++r) rxs.push_back(tx.subscribe());

    std::vector<std::future<bool>> results;
    for (auto& rx : rxs)
        results.push_back(spawn_future(asio::make_strand(io.executor()), [&rx]() -> Task<bool> {
            // The next sequence number expected from each sender; items of different senders may
            // interleave freely.
            std::vector<int> next(senders, 0);
            int total = 0;
            for (;;) {
                auto item = co_await rx.recv();
                // Any error ends the loop, and it counts as success only when it is closed and all
                // 20000 items have come. A lag would fail here.
                if (!item) co_return item.error().kind == Kind::closed&& total == senders* per_sender;
                auto [sender, seq] = *item;
                if (next[sender]++ != seq) co_return false;
                ++total;
            }
        }));
    {
        std::vector<std::thread> threads;
        // One handle per thread, gone when that thread ends. The original is then moved into a
        // variable that dies at once, and only with that last handle do the receivers see the
        // channel closed.
        std::vector<Broadcast<std::pair<int, int>>> handles(senders, tx);
        for (int s = 0; s < senders; ++s)
            threads.emplace_back([s, handle = std::move(handles[s])] {
                for (int i = 0; i < per_sender; ++i) handle.send({s, i});
            });
        for (auto& t : threads) t.join();
    }
    { auto last = std::move(tx); }
    for (auto& r : results) {
        ASSERT_TRUE(test::ready_within(r));
        EXPECT_TRUE(r.get());
    }
}

// With a small ring, what a receiver gets plus what it was told it lost adds up
// to everything sent, and what it gets stays in order.
TEST(Broadcast, StressLagAccountingAddsUp) {
    constexpr int total = 20000;
    IoThreads io(4);
    Broadcast<int> tx(8);
    std::vector<Broadcast<int>::Receiver> rxs;
    for (int r = 0; r < 4; ++r) rxs.push_back(tx.subscribe());
    std::vector<std::future<bool>> results;
    for (auto& rx : rxs)
        results.push_back(spawn_future(asio::make_strand(io.executor()), [&rx]() -> Task<bool> {
            // Items received plus items reported lost, which is also the value the next item must
            // have. After 0, 1 and 2 it is 3; a lag of 5 makes it 8, and the next item has to be
            // 8.
            std::uint64_t accounted = 0;
            int last = -1;
            for (;;) {
                auto item = co_await rx.recv();
                if (item) {
                    if (*item <= last) co_return false;
                    if (static_cast<std::uint64_t>(*item) != accounted) co_return false;
                    last = *item;
                    ++accounted;
                } else if (item.error().kind == Kind::lagged) {
                    accounted += item.error().missed;
                } else {
                    co_return item.error().kind == Kind::closed&& accounted == total;
                }
            }
        }));
    // The thread owns the only sender, so its end closes the channel and lets the receivers
    // finish.
    std::thread sender([tx = std::move(tx)] {
        for (int i = 0; i < total; ++i) tx.send(i);
    });
    sender.join();
    for (auto& r : results) {
        ASSERT_TRUE(test::ready_within(r));
        EXPECT_TRUE(r.get());
    }
}

// Receives that keep timing out while items arrive lose nothing: each item is
// either delivered or still held for the next receive.
TEST(Broadcast, StressTimedOutReceivesNeverLoseItems) {
    constexpr int total = 3000;
    IoThreads io(4);
    // As large as the whole run, so an item cannot be pushed out and a gap can only come from a
    // receive that timed out.
    Broadcast<int> tx(total);
    auto rx = tx.subscribe();
    auto result = spawn_future(io.executor(), [&]() -> Task<int> {
        int expected = 0;
        for (;;) {
            auto item = co_await with_timeout(rx.recv(), std::chrono::microseconds(50));
            // No outer value means the time ran out. Trying again is right because the item, if
            // one came, must still be held.
            if (!item) continue;
            // Tells the endings apart: the count when closed, -1 for any other error, -2 for an
            // item out of sequence.
            if (!*item) co_return item->error().kind == Kind::closed ? expected : -1;
            if (**item != expected) co_return -2;
            ++expected;
        }
    });
    std::thread sender([tx = std::move(tx)] {
        for (int i = 0; i < total; ++i) {
            tx.send(i);
            // Gives way now and then so that arrivals are spread out and more receives race with
            // their time limit.
            if (i % 7 == 0) std::this_thread::yield();
        }
    });
    sender.join();
    ASSERT_TRUE(test::ready_within(result));
    EXPECT_EQ(result.get(), total);
}

}  // namespace
}  // namespace kestrova::util
