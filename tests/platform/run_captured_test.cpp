#include "platform/run_captured.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/platform_fixture.hpp"
#include "support/cancellable.hpp"
#include "support/eventually.hpp"
#include "support/io_threads.hpp"

namespace kestrova::platform {
namespace {

using namespace std::chrono_literals;
using test::ScriptDir;

using test::long_enough;

using test::shell;

TEST(RunCaptured, CollectsBothStreamsAndTheStatus) {
    auto result = run_captured_blocking(shell("echo out; echo err >&2; exit 2"), long_enough, 1024);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stdout_text, "out\n");
    EXPECT_EQ(result->stderr_text, "err\n");
    EXPECT_EQ(result->status, ExitStatus::exited(2));
    EXPECT_FALSE(result->timed_out);
}

TEST(RunCaptured, StdinIsEmpty) {
    auto result = run_captured_blocking({.program = "/bin/cat"}, long_enough, 1024);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stdout_text, "");
    EXPECT_TRUE(result->status.success());
}

// The cap keeps the first bytes, and the rest is still drained so the child
// is not stopped by a full pipe.
TEST(RunCaptured, CapKeepsTheFirstBytesAndDrainsTheRest) {
    auto result = run_captured_blocking(shell("i=0; while [ $i -lt 2000 ]; do echo line$i; i=$((i+1)); done"),
                                        long_enough, 20);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stdout_text, "line0\nline1\nline2\nli");
    EXPECT_TRUE(result->stdout_truncated);
    EXPECT_FALSE(result->stderr_truncated);
    EXPECT_TRUE(result->status.success());
}

// Far more than a pipe holds on both streams at once: reading them one after
// the other would deadlock.
TEST(RunCaptured, ConcurrentFloodOfBothStreamsDoesNotDeadlock) {
    auto result = run_captured_blocking(shell("head -c 3000000 /dev/zero & head -c 3000000 /dev/zero >&2; wait"),
                                        long_enough, 4000000);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->timed_out);
    EXPECT_EQ(result->stdout_text.size(), 3000000u);
    EXPECT_EQ(result->stderr_text.size(), 3000000u);
}

// At the time limit the whole group goes, a grandchild ignoring SIGTERM too,
// and the leader is reaped before the answer.
TEST(RunCaptured, TimeoutEndsTheProcessTree) {
    ScriptDir dir;
    auto leader_file = (dir.path() / "leader").string();
    auto grandchild_file = (dir.path() / "grandchild").string();
    auto spec = shell("echo $$ > " + leader_file + "; sh -c 'trap \"\" TERM; echo $$ > \"$0\"; exec sleep 1000' " +
                      grandchild_file + " & wait");
    auto result = run_captured_blocking(spec, 300ms, 1024, 50ms);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timed_out);
    EXPECT_FALSE(result->status.success());
    // The files are there unless the machine was too slow to get that far in time.
    int leader = 0, grandchild = 0;
    std::ifstream(leader_file) >> leader;
    std::ifstream(grandchild_file) >> grandchild;
    if (leader > 0) {
        EXPECT_TRUE(test::live_group_members(leader).empty());
        EXPECT_EQ(::kill(leader, 0), -1);  // reaped
    }
    if (grandchild > 0) {
        EXPECT_FALSE(test::is_alive(grandchild));
    }
}

// A cancelled run ends its child before it answers.
TEST(RunCaptured, CancelledRunEndsTheChild) {
    ScriptDir dir;
    auto pid_file = (dir.path() / "child").string();
    test::IoThreads io(2);
    test::Cancellable running(io.executor(), [&]() -> Task<std::expected<CapturedRun, ProcessError>> {
        co_return co_await run_captured(shell("echo $$ > " + pid_file + "; exec sleep 1000"), long_enough, 1024, 50ms);
    });
    // Cancel once the child is known to run.
    int pid = 0;
    ASSERT_TRUE(test::eventually([&] {
        std::ifstream(pid_file) >> pid;
        return pid != 0;
    }));
    running.cancel();
    ASSERT_TRUE(test::ready_within(running.future()));
    EXPECT_EQ(running.get(), std::unexpected(ProcessError::cancelled()));
    EXPECT_TRUE(test::live_group_members(pid).empty());
}

TEST(RunCaptured, StartFailureIsAnError) {
    auto result = run_captured_blocking({.program = "kestrova-no-such-program"}, long_enough, 1024);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kestrova::platform
