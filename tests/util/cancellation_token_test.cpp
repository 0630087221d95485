/*
 * Checks cancellation as a one-way state shared by copies of a token: a copy captured by a
 * coroutine or a thread acts on the same state as the original, and a cancel reaches descendants
 * but not ancestors. Coroutines spawned on an IoThreads pool await cancelled() while the test
 * thread or a helper thread calls cancel(). Each future passes ready_within before get(), so a
 * waiter that was not woken is reported by the assertion.
 */
#include "util/cancellation_token.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/cancellable.hpp"
#include "support/io_threads.hpp"

namespace kestrova::util {
namespace {

using test::IoThreads;
using test::spawn_future;

TEST(CancellationToken, CancelWakesEveryWaiterOnEveryThread) {
    IoThreads io(4);
    CancellationToken token;
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 20; ++i)
        waiters.push_back(spawn_future(io.executor(), [token]() -> Task<bool> {
            co_await token.cancelled();
            co_return token.is_cancelled();
        }));
    // The join proves only that cancel() has returned. Some of the twenty coroutines may not have
    // begun to wait by then, so they may be woken or may find the token already cancelled; both
    // must end with true.
    std::thread([token] { token.cancel(); }).join();
    for (auto& w : waiters) {
        ASSERT_TRUE(test::ready_within(w));
        EXPECT_TRUE(w.get());
    }
    // Once cancelled, a wait returns at once.
    EXPECT_TRUE(test::run_task([token]() -> Task<bool> {
        co_await token.cancelled();
        co_return true;
    }));
}

TEST(CancellationToken, ChildrenFollowTheirAncestorsButNotTheReverse) {
    CancellationToken root;
    auto child = root.child();
    auto grandchild = child.child();
    auto sibling = root.child();

    // The lowest token goes first, while its ancestors are still live. After root.cancel() they
    // would be cancelled anyway, and a leak upwards could not be seen.
    grandchild.cancel();
    EXPECT_FALSE(child.is_cancelled());
    EXPECT_FALSE(root.is_cancelled());

    root.cancel();
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(sibling.is_cancelled());
    EXPECT_TRUE(root.child().is_cancelled());
}

TEST(CancellationToken, WaitingChildWakesWhenTheParentIsCancelled) {
    IoThreads io(2);
    CancellationToken root;
    // The token between root and the captured one is a temporary that is gone once this statement
    // ends, so the cancel has to reach the grandchild although nobody holds its parent.
    auto waiting = spawn_future(io.executor(), [child = root.child().child()]() -> Task<bool> {
        co_await child.cancelled();
        co_return child.is_cancelled();
    });
    root.cancel();
    ASSERT_TRUE(test::ready_within(waiting));
    EXPECT_TRUE(waiting.get());
}

TEST(CancellationToken, TheWaitItselfCanBeCancelled) {
    IoThreads io(2);
    CancellationToken token;
    test::Cancellable waiting(io.executor(), [token]() -> Task<bool> {
        co_await token.cancelled();
        co_return token.is_cancelled();
    });
    // This cancels the coroutine's wait, not the token. The wait then returns normally, so the
    // coroutine reaches its co_return and reports that the token is still not cancelled.
    waiting.cancel();
    ASSERT_TRUE(test::ready_within(waiting.future()));
    EXPECT_FALSE(waiting.get());
}

// Waits, child creation and cancel race on many threads: every waiter wakes and
// every child, made before or after the cancel, ends up cancelled.
TEST(CancellationToken, StressCancelRacesWithWaitsAndChildren) {
    IoThreads io(4);
    for (int round = 0; round < 300; ++round) {
        CancellationToken token;
        std::vector<std::future<bool>> waiters;
        for (int i = 0; i < 4; ++i)
            waiters.push_back(spawn_future(io.executor(), [child = token.child()]() -> Task<bool> {
                co_await child.cancelled();
                co_return child.is_cancelled();
            }));
        std::vector<CancellationToken> children;
        // Only this thread writes to children, and the vector is read after the join, so it needs
        // no lock.
        std::thread maker([&] {
            for (int i = 0; i < 20; ++i) children.push_back(token.child().child());
        });
        std::thread canceller([token] { token.cancel(); });
        maker.join();
        canceller.join();
        for (auto& w : waiters) {
            ASSERT_TRUE(test::ready_within(w));
            ASSERT_TRUE(w.get());
        }
        for (auto& c : children) ASSERT_TRUE(c.is_cancelled());
    }
}

}  // namespace
}  // namespace kestrova::util
