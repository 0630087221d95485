/*
 * Tests how the design server process is started, joined and inspected, using a fake child and a
 * scripted readiness probe in place of a real program. Calls to start and status run as coroutines
 * on two I/O threads while the test thread waits on their futures. A shared log lets the test
 * count spawns and kills and make the child fail. Exit status texts and the trimming of captured
 * output are checked separately, without any process.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "design_process/design_process.hpp"
#include "support/eventually.hpp"
#include "support/io_threads.hpp"

namespace kestrova::design_process {
namespace {

// Shared between the test and the children, so it stays readable after a child is destroyed. The
// fields are atomic because the I/O threads use them while the test thread reads or sets them.
struct ChildLog {
    std::atomic<int> spawned{0};
    std::atomic<int> killed{0};
    std::atomic<bool> broken{false};
};

// A child that never exits: try_wait reports no exit status until broken is set, and then an
// error. Kill is only counted.
class FakeChild final : public DesignChild {
public:
    explicit FakeChild(std::shared_ptr<ChildLog> log) : log_(std::move(log)) {}
    void kill() override { ++log_->killed; }
    std::expected<std::optional<platform::ExitStatus>, DesignError> try_wait() override {
        if (log_->broken) return std::unexpected(DesignError{DesignError::Kind::inspect, "boom"});
        return std::nullopt;
    }
    Task<std::string> error_output() override { co_return std::string(); }

private:
    std::shared_ptr<ChildLog> log_;
};

// Each spawn hands out a new child that reports to the same log. With a 300 ms limit and a 20 ms
// interval, a start whose probe answers at once gets about 15 polls before it times out.
DesignOptions fake_options(const std::shared_ptr<ChildLog>& log, ProbeReady probe) {
    DesignOptions options;
    options.spawn = [log]() -> std::expected<std::unique_ptr<DesignChild>, DesignError> {
        ++log->spawned;
        return std::make_unique<FakeChild>(log);
    };
    options.probe = std::move(probe);
    options.address = "http://127.0.0.1:7456";
    options.startup_timeout = std::chrono::milliseconds(300);
    options.poll_interval = std::chrono::milliseconds(20);
    return options;
}

TEST(ExitStatusText, CodesInDecimalOrHexAndSignals) {
    EXPECT_EQ(exit_status_text(platform::ExitStatus::exited(1)), "exit code: 1");
    // As a signed int this code is negative. Such values are expected in hexadecimal, where
    // Windows exception codes are recognisable.
    EXPECT_EQ(exit_status_text(platform::ExitStatus::exited(static_cast<int>(0xC0000005u))), "exit code: 0xC0000005");
    EXPECT_EQ(exit_status_text(platform::ExitStatus::signalled(9)), "signal: 9");
}

TEST(OutputTail, KeepsTheLastLinesOfABoundedTail) {
    struct Case {
        std::vector<std::string> writes;
        std::string expected;
    };
    std::string many;
    for (int i = 0; i < 30; ++i) many += "line " + std::to_string(i) + "\n";
    std::string expected_many;
    for (int i = 10; i < 30; ++i) expected_many += (i == 10 ? "" : "\n") + ("line " + std::to_string(i));
    // Blank lines and trailing whitespace disappear, including the \r of a Windows line end. One
    // unbroken line that is a byte over the limit gives nothing, since what remains is only a
    // piece of a line. An invalid byte becomes U+FFFD.
    const std::vector<Case> cases = {
        {{}, ""},
        {{"npm ERR! code E404\r\n", "\n  \n", "npm ERR! 404 Not Found  "},
         "npm ERR! code E404\nnpm ERR! 404 Not Found"},
        {{"no line end"}, "no line end"},
        {{many}, expected_many},
        // Older bytes are dropped, and with them the piece of a line they leave.
        {{std::string(10'000, 'a'), "\n", std::string(100, 'b'), "\nlast"}, std::string(100, 'b') + "\nlast"},
        {{std::string(OutputTail::max_bytes + 1, 'c')}, ""},
        {{"bad \xff byte\n"}, "bad \xef\xbf\xbd byte"},
    };
    for (const auto& c : cases) {
        OutputTail tail;
        // The pieces are added one at a time, so a line may be spread over several writes.
        for (const auto& bytes : c.writes) tail.add(bytes);
        EXPECT_EQ(tail.lines(), c.expected);
    }
}

TEST(DesignProcess, AJoinerWhoseDeadlinePassesFirstEndsTheStartForEveryone) {
    auto log = std::make_shared<ChildLog>();
    // The probe holds a reference to this counter, so it is declared before design and io and
    // outlives both.
    std::atomic<int> probes{0};
    // The starter's first probe hangs well past the deadline; every other probe says not ready.
    auto probe = [&probes]() -> Task<bool> {
        // The post-increment lets exactly one call see 0, even with two threads probing.
        if (probes++ == 0) {
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1500));
            co_await timer.async_wait(asio::use_awaitable);
        }
        co_return false;
    };
    DesignProcess design(fake_options(log, probe));
    // Declared after design and so destroyed before it.
    test::IoThreads io(2);
    auto starter = test::spawn_future(io.executor(), [&] { return design.start(); });
    // Waiting for the first probe makes sure that the second call to start finds one under way and
    // joins it.
    ASSERT_TRUE(test::eventually([&] { return probes.load() == 1; }));
    auto joiner = test::spawn_future(io.executor(), [&] { return design.start(); });

    // The joiner gives up after about 300 ms, while the starter is stuck in its probe until 1500
    // ms. When the starter wakes, it must report the failure already recorded and not one of its
    // own.
    const DesignStatus joined = joiner.get();
    EXPECT_EQ(joined.state, DesignServerState::failed);
    EXPECT_EQ(joined.error, "Timed out waiting for existing design server startup");
    const DesignStatus started = starter.get();
    EXPECT_EQ(started.state, DesignServerState::failed);
    EXPECT_EQ(started.error, "Timed out waiting for existing design server startup");
    // The joiner must not spawn a second child, and the one child is killed once although both
    // callers see the failure.
    EXPECT_EQ(log->spawned, 1);
    EXPECT_EQ(log->killed, 1);
}

TEST(DesignProcess, AChildThatCannotBeInspectedFailsTheState) {
    auto log = std::make_shared<ChildLog>();
    std::atomic<bool> ready{false};
    DesignOptions options = fake_options(log, [&ready]() -> Task<bool> { co_return ready.load(); });
    // Long enough that the start cannot time out while the test waits to see the starting state;
    // the default of these options is 300 ms.
    options.startup_timeout = std::chrono::seconds(60);
    DesignProcess design(std::move(options));
    test::IoThreads io(2);
    auto starting = test::spawn_future(io.executor(), [&] { return design.start(); });
    ASSERT_TRUE(test::eventually([&] {
        return test::spawn_future(io.executor(), [&] { return design.status(); }).get().state ==
               DesignServerState::starting;
    }));
    // Set only after starting has been observed, otherwise the start could pass to running unseen.
    ready = true;
    EXPECT_EQ(starting.get().state, DesignServerState::running);
    // From here on try_wait returns an error, and the next status call must turn the running state
    // into failed.
    log->broken = true;
    const DesignStatus status = test::spawn_future(io.executor(), [&] { return design.status(); }).get();
    EXPECT_EQ(status.state, DesignServerState::failed);
    EXPECT_EQ(status.error, "Failed to inspect design server process: boom");
    EXPECT_FALSE(status.iframe_url);
}

}  // namespace
}  // namespace kestrova::design_process
