#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "auth/login_guard.hpp"
#include "support/eventually.hpp"
#include "support/io_threads.hpp"
#include "util/async_mutex.hpp"

namespace kestrova::auth {
namespace {

using namespace std::chrono_literals;
using Clock = LoginGuard::Clock;

// A guard on a clock the test moves.
struct ClockedGuard {
    Clock::time_point now = Clock::time_point() + 24h;
    LoginGuard guard;

    ClockedGuard() : guard(options()) {}
    LoginGuard::Options options() {
        LoginGuard::Options o;
        o.max_verifications = 2;
        o.free_failures = 2;
        o.first_delay = 200ms;
        o.max_delay = 800ms;
        o.now = [this] { return now; };
        return o;
    }
    // One attempt that is verified and fails (or succeeds); false when it was refused.
    bool attempt(const std::string& peer, bool success = false) {
        auto admitted = test::run_task([&]() { return guard.admit(peer); });
        if (!admitted) return false;
        if (success) admitted->succeeded();
        return true;
    }
};

TEST(LoginGuard, RepeatedFailuresLockThePeerOutLongerEachTime) {
    ClockedGuard g;
    const std::string peer = "192.0.2.7";
    std::vector<Clock::duration> lockouts;
    for (int i = 0; i < 6; ++i) {
        g.now += g.guard.lockout_for(peer);  // waits it out
        ASSERT_TRUE(g.attempt(peer)) << i;
        lockouts.push_back(g.guard.lockout_for(peer));
    }
    // Two free failures, then 200 ms doubling up to the cap.
    const std::vector<Clock::duration> expected = {0ms, 0ms, 200ms, 400ms, 800ms, 800ms};
    EXPECT_EQ(lockouts, expected);
    EXPECT_EQ(g.guard.lockout_for("192.0.2.8"), 0ms);  // other peers are not held back

    // A success forgets the failures: the next two are free again.
    g.now += g.guard.lockout_for(peer);
    ASSERT_TRUE(g.attempt(peer, true));
    EXPECT_EQ(g.guard.lockout_for(peer), 0ms);
    ASSERT_TRUE(g.attempt(peer));
    ASSERT_TRUE(g.attempt(peer));
    EXPECT_EQ(g.guard.lockout_for(peer), 0ms);
    ASSERT_TRUE(g.attempt(peer));
    EXPECT_EQ(g.guard.lockout_for(peer), 200ms);

    // So does a quarter of an hour without attempts.
    g.now += 16min;
    ASSERT_TRUE(g.attempt(peer));
    EXPECT_EQ(g.guard.lockout_for(peer), 0ms);
}

TEST(LoginGuard, DuringALockoutAttemptsAreRefusedAtOnceWithTheTimeLeft) {
    ClockedGuard g;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(g.attempt("p"));
    g.now += 50ms;
    auto refused = test::run_task([&]() { return g.guard.admit("p"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().remaining, 150ms);
    EXPECT_EQ(refused.error().retry_after_seconds(), 1);  // never 0
    EXPECT_EQ(LoginGuard::Lockout{2001ms}.retry_after_seconds(), 3);
    // A refused attempt is not counted: the lockout does not grow.
    EXPECT_EQ(g.guard.lockout_for("p"), 150ms);
    g.now += 150ms;
    EXPECT_TRUE(g.attempt("p"));
}

// Guesses sent together spend the budget of guesses sent one by one: an
// attempt counts as a failure from its admission until it succeeds.
TEST(LoginGuard, ParallelAttemptsSpendOneBudget) {
    LoginGuard::Options options;
    options.max_verifications = 2;
    options.free_failures = 3;
    LoginGuard guard(options);
    test::IoThreads io(4);
    util::AsyncMutex gate;
    auto closed = gate.try_lock();
    std::atomic<int> refused{0}, verifying{0};
    std::vector<std::future<void>> attempts;
    for (int i = 0; i < 10; ++i)
        attempts.push_back(test::spawn_future(io.executor(), [&]() -> Task<void> {
            auto admission = guard.admit("203.0.113.9");
            auto admitted = co_await std::move(admission);
            if (!admitted) {
                ++refused;
                co_return;
            }
            ++verifying;
            auto passed = co_await gate.lock();  // the verification, held until the gate opens
            passed.unlock();
        }));
    // Four are admitted (two verify, two wait for a slot); the other six are refused at once.
    EXPECT_TRUE(test::eventually([&] { return refused.load() == 6 && verifying.load() == 2; }));
    EXPECT_GT(guard.lockout_for("203.0.113.9"), 0ms);
    closed.unlock();
    for (auto& a : attempts) a.get();
    EXPECT_EQ(verifying.load(), 4);
    EXPECT_EQ(refused.load(), 6);
    EXPECT_GT(guard.lockout_for("203.0.113.9"), 0ms);
}

TEST(LoginGuard, AtMostTheConfiguredVerificationsRunAtOnce) {
    LoginGuard::Options options;
    options.max_verifications = 2;
    LoginGuard guard(options);
    test::IoThreads io(4);
    util::AsyncMutex gate;
    auto closed = gate.try_lock();
    std::atomic<int> running{0}, most{0}, admitted{0};
    std::vector<std::future<void>> attempts;
    for (int i = 0; i < 5; ++i)
        attempts.push_back(test::spawn_future(io.executor(), [&, i]() -> Task<void> {
            auto admission = guard.admit("peer" + std::to_string(i));
            auto slot = co_await std::move(admission);
            int now = ++running;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            ++admitted;
            // Hold the slot until the test opens the gate.
            auto passed = co_await gate.lock();
            passed.unlock();
            --running;
        }));
    // Two get in; the others wait for a slot.
    ASSERT_TRUE(test::eventually([&] { return admitted.load() >= 2; }));
    EXPECT_EQ(admitted.load(), 2);
    closed.unlock();
    for (auto& a : attempts) a.get();
    EXPECT_EQ(admitted.load(), 5);
    EXPECT_EQ(most.load(), 2);
}

}  // namespace
}  // namespace kestrova::auth
