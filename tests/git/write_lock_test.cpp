/*
 * Checks the write locks keyed by path, and the log lines that report how long each one was waited
 * for. The main test runs two writer coroutines on one io_context driven by one thread, so they
 * interleave only where they suspend and can share plain variables without a mutex. The first
 * writer keeps the repository's lock until the second has asked for it. The recorded events then
 * show the order of work, and the captured log shows which acquisitions were immediate and which
 * had to wait.
 */
#include "git/write_lock.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "git/runner.hpp"
#include "support/git_repo.hpp"
#include "support/log_capture.hpp"

namespace kestrova::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WriteLock, FormatsWaits) {
    EXPECT_EQ(format_wait(37'500'000ns), "37.5ms");
    EXPECT_EQ(format_wait(6ms), "6ms");
    EXPECT_EQ(format_wait(1'204'000'000ns), "1.204s");
    EXPECT_EQ(format_wait(2s), "2s");
    // Every digit down to the nanosecond is kept and trailing zeros are dropped: 5'900'001ns is
    // 5.900001ms, while 37'500'000ns ends at 37.5ms.
    EXPECT_EQ(format_wait(5'900'001ns), "5.900001ms");
}

// Two write operations on one repository run one after the other, while one
// on a submodule (another key) does not wait for them.
TEST(WriteLock, SerialisesWritersOfOneRepository) {
    test::TempDir tmp;
    const fs::path repo = test::init_repo(tmp.path() / "repo");
    const fs::path other = tmp.path() / "repo" / "sub";
    test::write_file(repo / "a.txt", "a");
    test::write_file(repo / "b.txt", "b");
    // The waits are measured on this clock, so a loaded machine cannot make an
    // uncontended lock look contended.
    std::chrono::steady_clock::time_point now{};
    WriteLocks locks([&now] { return now; });
    asio::io_context io;
    std::vector<std::string> events;
    bool second_waiting = false;

    auto writer = [&](std::string name, std::string file) -> Task<void> {
        // Set before the acquire suspends. As both writers share one thread, the first can see the
        // flag only after this coroutine has given up the thread, which it does while queued for
        // the lock.
        if (name == "second") second_waiting = true;
        auto guard = co_await locks.acquire(repo);
        EXPECT_TRUE(guard);
        events.push_back(name + " start");
        if (name == "first") {
            {
                auto submodule = co_await locks.acquire(other);  // another key: no wait
                events.push_back("submodule locked");
            }
            // Hold on until the second writer is queued, and long enough that
            // its wait counts as contended.
            asio::steady_timer timer(io);
            // Each turn has to suspend: a plain loop would keep the only thread, and the second
            // writer could not run to set the flag.
            while (!second_waiting) {
                timer.expires_after(1ms);
                co_await timer.async_wait(asio::use_awaitable);
            }
            now += 10ms;
        }
        Args args{"add", file};
        RunOptions options{.changes_repository = true};
        auto added = co_await run_git(repo, std::move(args), std::move(options));
        EXPECT_TRUE(added);
        // The guard lives until the coroutine returns, so this event is still recorded under the
        // lock.
        events.push_back(name + " end");
    };
    test::LogCapture log;
    asio::co_spawn(io, writer("first", "a.txt"), asio::detached);
    asio::co_spawn(io, writer("second", "b.txt"), asio::detached);
    io.run();
    const auto lines = log.all();

    EXPECT_EQ(events,
              (std::vector<std::string>{"first start", "submodule locked", "first end", "second start", "second end"}));
    const std::string prefix = "[GIT_LOCK] ";
    std::vector<std::string> lock_lines;
    for (const auto& line : lines)
        if (line.starts_with(prefix)) lock_lines.push_back(line);
    // Three acquisitions, two for the repository and one for the submodule, log one line before
    // and one after each.
    ASSERT_EQ(lock_lines.size(), 6u);
    auto count = [&](const std::string& line) { return std::ranges::count(lock_lines, prefix + line); };
    for (const fs::path& dir : {repo, other}) {
        EXPECT_EQ(
            count("acquired write lock for " + dir.string() + " immediately | index.lock exists after acquire: false"),
            1);
    }
    EXPECT_EQ(count("acquiring write lock for " + repo.string() + " | index.lock exists before acquire: false"), 2);
    const auto contended = std::ranges::find_if(lock_lines, [&](const std::string& line) {
        return line.starts_with(prefix + "acquired write lock for " + repo.string() + " after ");
    });
    // Stops the test here if no line matched, as the next check dereferences the iterator.
    ASSERT_NE(contended, lock_lines.end());
    EXPECT_TRUE(contended->ends_with("ms (was contended) | index.lock exists after acquire: false")) << *contended;
}

}  // namespace
}  // namespace kestrova::git
