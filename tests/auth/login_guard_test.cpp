#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "auth/login_guard.hpp"
#include "support/io_threads.hpp"
#include "util/async_mutex.hpp"

namespace kestrova::auth {
namespace {

using namespace std::chrono_literals;

LoginGuard::Options fast_options() {
    LoginGuard::Options o;
    o.max_verifications = 2;
    o.free_failures = 2;
    o.first_delay = 200ms;
    o.max_delay = 800ms;
    return o;
}

TEST(LoginGuard, RepeatedFailuresFromOnePeerWaitLongerEachTime) {
    LoginGuard guard(fast_options());
    const std::string peer = "192.0.2.7";
    std::vector<std::chrono::steady_clock::duration> delays;
    for (int i = 0; i < 6; ++i) {
        guard.record_failure(peer);
        delays.push_back(guard.delay_for(peer));
    }
    EXPECT_EQ(delays[0], 0ms);  // the first failures are free
    EXPECT_EQ(delays[1], 0ms);
    EXPECT_GT(delays[2], 100ms);
    EXPECT_LE(delays[2], 200ms);
    EXPECT_GT(delays[3], 300ms);
    EXPECT_LE(delays[3], 400ms);
    EXPECT_GT(delays[5], 700ms);  // capped
    EXPECT_LE(delays[5], 800ms);
    EXPECT_EQ(guard.delay_for("192.0.2.8"), 0ms);  // other peers are not held back

    guard.record_success(peer);
    EXPECT_EQ(guard.delay_for(peer), 0ms);
}

TEST(LoginGuard, AdmissionWaitsOutThePeersDelay) {
    auto options = fast_options();
    options.free_failures = 0;
    LoginGuard guard(options);
    guard.record_failure("p");
    test::IoThreads io(2);
    const auto start = std::chrono::steady_clock::now();
    auto slot = test::spawn_future(io.executor(), [&]() -> Task<bool> {
        auto s = co_await guard.admit("p");
        co_return static_cast<bool>(s);
    });
    EXPECT_TRUE(slot.get());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST(LoginGuard, AtMostTheConfiguredVerificationsRunAtOnce) {
    LoginGuard guard(fast_options());
    test::IoThreads io(4);
    util::AsyncMutex gate;
    auto closed = gate.try_lock();
    std::atomic<int> running{0}, most{0}, admitted{0};
    std::vector<std::future<void>> attempts;
    for (int i = 0; i < 5; ++i)
        attempts.push_back(test::spawn_future(io.executor(), [&, i]() -> Task<void> {
            auto slot = co_await guard.admit("peer" + std::to_string(i));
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
    while (admitted.load() < 2) std::this_thread::yield();
    EXPECT_EQ(admitted.load(), 2);
    closed.unlock();
    for (auto& a : attempts) a.get();
    EXPECT_EQ(admitted.load(), 5);
    EXPECT_EQ(most.load(), 2);
}

}  // namespace
}  // namespace kestrova::auth
