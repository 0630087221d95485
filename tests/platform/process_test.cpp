/*
 * Exercises process start, waiting and termination with real children, mostly short /bin/sh
 * scripts. Tests that look just at output or exit status go through a blocking capture helper; the
 * others spawn directly and hold the process object and its pipes. Several tests change the state
 * of the test process itself, such as its environment, descriptors or signal handling, and have to
 * put it back before they end. Timing is steered by pipes and files rather than sleeps, and the
 * long time limit is reached just when something hangs.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "platform/platform_fixture.hpp"
#include "platform/run_captured.hpp"
#include "support/cancellable.hpp"
#include "support/eventually.hpp"
#include "support/io_threads.hpp"
#include "support/scoped_env.hpp"

namespace kestrova::platform {
namespace {

using namespace std::chrono_literals;
using test::ScriptDir;

using test::long_enough;

using test::shell;

// A failed run is reported here and yields a default result, so the calling test carries on with
// its own comparisons.
CapturedRun run(ProcessSpec spec) {
    auto result = run_captured_blocking(std::move(spec), long_enough, 1 << 20);
    EXPECT_TRUE(result) << result.error().message();
    return result.value_or(CapturedRun{});
}

TEST(Process, ReportsExitCodesAndSignals) {
    struct Case {
        std::string script;
        ExitStatus status;
        bool success;
    };
    // `$$` is the shell's own pid, so the last two scripts die by a signal they send themselves.
    // That must stay distinct from an exit code.
    for (const auto& c : {Case{"exit 0", ExitStatus::exited(0), true}, Case{"exit 3", ExitStatus::exited(3), false},
                          Case{"kill -TERM $$", ExitStatus::signalled(SIGTERM), false},
                          Case{"kill -KILL $$", ExitStatus::signalled(SIGKILL), false}}) {
        auto result = run(shell(c.script));
        EXPECT_EQ(result.status, c.status) << c.script;
        EXPECT_EQ(result.status.success(), c.success) << c.script;
    }
}

// A child that cannot start is an error of spawn, with the failing step's errno.
TEST(Process, StartFailuresAreErrorsNotExitCodes) {
    ScriptDir dir;
    auto not_executable = dir.script("plain", "exit 0", false);
    auto no_interpreter = dir.path() / "garbage";
    // The literal is split after "\x7f" because "E" is a hex digit and would be taken into the
    // escape.
    std::ofstream(no_interpreter) << "\x7f"
                                     "ELF not really";
    ::chmod(no_interpreter.c_str(), 0755);
    struct Case {
        ProcessSpec spec;
        std::string message;
    };
    // The errors come from different steps but share numbers: a missing program and a missing
    // working folder both give 2. A file without the execute bit gives 13, and one that is
    // executable but in no known format gives 8.
    std::vector<Case> cases = {
        {{.program = "kestrova-no-such-program"}, "No such file or directory (os error 2)"},
        {{.program = (dir.path() / "missing").string()}, "No such file or directory (os error 2)"},
        {{.program = not_executable.string()}, "Permission denied (os error 13)"},
        {{.program = no_interpreter.string()}, "Exec format error (os error 8)"},
        {{.program = "/bin/true", .cwd = dir.path() / "no-folder"}, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto process = spawn(c.spec);
        ASSERT_FALSE(process) << c.spec.program;
        EXPECT_EQ(process.error().message(), c.message) << c.spec.program;
    }
}

TEST(Process, EnvironmentAndWorkingFolderAreApplied) {
    ScriptDir dir;
    test::ScopedEnv env;
    env.set("KESTROVA_TEST_INHERITED", "kept");
    env.set("KESTROVA_TEST_UNSET", "visible");
    // `${NAME-unset}` prints "unset" just when the variable does not exist, so a variable merely
    // set to empty would be caught.
    auto spec = shell(
        "printf '%s|%s|%s|%s' \"$KESTROVA_TEST_INHERITED\" \"${KESTROVA_TEST_UNSET-unset}\" "
        "\"$KESTROVA_TEST_SET\" \"$(pwd)\"");
    spec.env_set = {{"KESTROVA_TEST_SET", "a=b c"}};
    spec.env_unset = {"KESTROVA_TEST_UNSET"};
    spec.cwd = dir.path();
    // The expected folder is made canonical because the temporary folder may be reached through a
    // symbolic link, which `pwd` resolves.
    EXPECT_EQ(run(spec).stdout_text, "kept|unset|a=b c|" + std::filesystem::canonical(dir.path()).string());
}

TEST(Process, ProgramNamesAreLookedUpOnTheChildsPath) {
    ScriptDir dir;
    dir.script("kestrova-test-tool", "echo found \"$0\" \"$1\"");
    ProcessSpec spec{.program = "kestrova-test-tool", .args = {"arg with space"}};
    // The script's folder is in the child's PATH alone, so finding the tool shows that the lookup
    // uses the child's environment and not that of the test process.
    spec.env_set = {{"PATH", "/nowhere::" + dir.path().string()}};
    EXPECT_EQ(run(spec).stdout_text, "found " + (dir.path() / "kestrova-test-tool").string() + " arg with space\n");
}

// Fields of the child's own /proc/self/stat: its pid, process group and session.
std::array<long, 3> own_ids(const ProcessSpec& spec) {
    auto text = run(spec).stdout_text;
    // The command name may hold spaces, so the fields are counted from its closing ")"; adding 2
    // steps over the bracket and the blank to the state.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string state;
    long ppid, pgrp, session;
    fields >> state >> ppid >> pgrp >> session;
    // `stol` stops at the first blank, which leaves the pid at the start of the line.
    return {std::stol(text), pgrp, session};
}

TEST(Process, ChildLeadsItsOwnSessionOrGroup) {
    // `cat` is started without a shell, so /proc/self is the spawned child itself.
    ProcessSpec spec{.program = "/bin/cat", .args = {"/proc/self/stat"}};
    auto [pid, group, session] = own_ids(spec);
    EXPECT_EQ(group, pid);
    EXPECT_EQ(session, pid);

    // Without a new session the child still leads its own group, which is what lets a signal reach
    // its whole tree, but it stays in the session of the test process.
    spec.new_session = false;
    auto [pid2, group2, session2] = own_ids(spec);
    EXPECT_EQ(group2, pid2);
    EXPECT_EQ(session2, ::getsid(0));
}

// Descriptors the server opened without close-on-exec stay out of the child.
TEST(Process, ChildGetsNoOtherDescriptors) {
    // F_DUPFD gives the lowest free number from 200 up with close-on-exec off, so the descriptor
    // would survive an exec unless spawn deals with it.
    int leaked = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 200);
    ASSERT_GE(leaked, 200);
    auto listing = run({.program = "/bin/ls", .args = {"/proc/self/fd"}}).stdout_text;
    ::close(leaked);
    std::istringstream lines(listing);
    // `ls` itself holds the three standard streams and the folder it lists; the limit of 10 leaves
    // room for those and still catches 200.
    for (std::string fd; std::getline(lines, fd);) EXPECT_LT(std::stoi(fd), 10) << listing;
}

// Streams handed over from the server's own 0 to 2 reach the slots asked
// for, also when they cross: installing one must not overwrite the other.
TEST(Process, StandardStreamsFromTheServersOwnSlotsMayCross) {
    int first[2], second[2];
    ASSERT_EQ(::pipe(first), 0);
    ASSERT_EQ(::pipe(second), 0);
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    ::dup2(first[1], 1);
    ::dup2(second[1], 2);
    auto spec = shell("echo out; echo err >&2");
    // Descriptor 2 is now the second pipe and 1 the first, so "out" must arrive in the second and
    // "err" in the first. Copying 2 onto 1 and then 1 onto 2 would send both to the second.
    spec.std_out = Stdio::from_fd(2);
    spec.std_err = Stdio::from_fd(1);
    auto process = spawn(spec);
    // The result is kept and checked after the restore below, because a message printed now would
    // go into the pipes.
    const auto status = process ? process->wait_for(long_enough) : std::nullopt;
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    // The write ends must be closed here, or `read_all` would wait for an end of file that does
    // not come.
    for (int fd : {saved_out, saved_err, first[1], second[1]}) ::close(fd);
    ASSERT_TRUE(process) << process.error().message();
    EXPECT_EQ(status, ExitStatus::exited(0));
    auto read_all = [](int fd) {
        std::string text;
        char buffer[64];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
        ::close(fd);
        return text;
    };
    EXPECT_EQ(read_all(first[0]), "err\n");
    EXPECT_EQ(read_all(second[0]), "out\n");
}

// Ignored or blocked signals of the server do not reach the child.
TEST(Process, ChildStartsWithDefaultSignalHandling) {
    struct sigaction ignore {
    }, previous{};
    // An ignored signal stays ignored across exec, and so does a blocked one, so the child gets
    // default handling just if spawn resets both.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &previous);
    sigset_t term, old_mask;
    sigemptyset(&term);
    sigaddset(&term, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &term, &old_mask);

    // If the signal did not get through, the script would go on to echo and exit with 0.
    EXPECT_EQ(run(shell("kill -INT $$; echo survived")).status, ExitStatus::signalled(SIGINT));
    EXPECT_EQ(run(shell("kill -USR1 $$; echo survived")).status, ExitStatus::signalled(SIGUSR1));

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGINT, &previous, nullptr);
}

TEST(Process, WaitsBlockingAndAsynchronously) {
    // `read` holds the child until the test sends a line, so "still running" can be checked
    // without a race.
    auto spec = shell("read line; exit 4");
    spec.std_in = Stdio::pipe();
    auto process = spawn(spec);
    ASSERT_TRUE(process);
    // A zero timeout is a poll: no value means the child has not ended.
    EXPECT_EQ(process->wait_for(0ms), std::nullopt);
    EXPECT_EQ(process->status(), std::nullopt);

    test::IoThreads io(2);
    auto waiting = test::spawn_future(
        io.executor(), [&]() -> Task<std::expected<ExitStatus, ProcessError>> { co_return co_await process->wait(); });
    ASSERT_EQ(::write(process->stdin_pipe().get(), "go\n", 3), 3);
    ASSERT_TRUE(test::ready_within(waiting));
    EXPECT_EQ(waiting.get(), ExitStatus::exited(4));
    // The status is kept after the first wait has collected it, so later calls of either kind give
    // the same answer.
    EXPECT_EQ(process->wait_for(0ms), ExitStatus::exited(4));
    EXPECT_EQ(process->status(), ExitStatus::exited(4));
}

TEST(Process, CancelledWaitLeavesTheChildAlone) {
    auto spec = shell("read line; exit 5");
    spec.std_in = Stdio::pipe();
    auto process = spawn(spec);
    ASSERT_TRUE(process);
    test::IoThreads io(2);
    test::Cancellable waiting(
        io.executor(), [&]() -> Task<std::expected<ExitStatus, ProcessError>> { co_return co_await process->wait(); });
    waiting.cancel();
    ASSERT_TRUE(test::ready_within(waiting.future()));
    EXPECT_EQ(waiting.get(), std::unexpected(ProcessError::cancelled()));
    // Cancelling ends the waiting, not the process: the child still sits in `read`.
    EXPECT_EQ(process->wait_for(0ms), std::nullopt);
    process->stdin_pipe().reset();  // end of input: `read` fails, the script goes on
    EXPECT_EQ(process->wait_for(long_enough), ExitStatus::exited(5));
}

// A tree whose grandchild ignores SIGTERM: after terminate_group nothing of
// the group is left alive, and the leader is reaped.
TEST(Process, TerminateGroupEndsTheWholeTree) {
    ScriptDir dir;
    // The inner shell gets the file's path as `$0` and writes the file after setting its trap, and
    // the outer one prints "ready" once the file has content. So SIGTERM is already ignored when
    // the test goes on, and `exec sleep` inherits that.
    auto spec = shell("sh -c 'trap \"\" TERM; echo $$ > \"$0\"; exec sleep 1000' " +
                      (dir.path() / "grandchild").string() + " & while [ ! -s " + (dir.path() / "grandchild").string() +
                      " ]; do :; done; echo ready; wait");
    spec.std_out = Stdio::pipe();
    auto process = spawn(spec);
    ASSERT_TRUE(process);
    char ready[6] = {};
    // "ready" and its newline are 6 bytes; reading them is the signal that the tree stands: the
    // leading shell and the sleep, two members.
    ASSERT_EQ(::read(process->stdout_pipe().get(), ready, 6), 6);
    ASSERT_EQ(test::live_group_members(process->pid()).size(), 2u);

    // The shell dies of SIGTERM, but the sleep ignores it, so it can go just by a stronger signal
    // after the 100 ms of grace.
    process->terminate_group(100ms);
    EXPECT_EQ(process->status(), ExitStatus::signalled(SIGTERM));
    EXPECT_TRUE(test::live_group_members(process->pid()).empty());
}

TEST(Process, DestructorKillsTheGroupAndReaps) {
    pid_t pid;
    {
        auto process = spawn(shell("sleep 1000 & sleep 1000"));
        ASSERT_TRUE(process);
        // Copied out because the process object is gone when the pid is checked.
        pid = process->pid();
    }
    // Signal 0 sends nothing and just asks whether the pid exists. A zombie would still count as
    // existing, so ESRCH proves the reaping too.
    EXPECT_EQ(::kill(pid, 0), -1);  // reaped: the pid is gone
    EXPECT_EQ(errno, ESRCH);
    // SIGKILL is delivered asynchronously; the background sleep follows shortly.
    EXPECT_TRUE(test::eventually([&] { return test::live_group_members(pid).empty(); }, long_enough));
}

// Many threads spawning at once: every child runs, and no descriptor leaks.
TEST(Process, StressConcurrentSpawnsLeakNothing) {
    // The iterator's own descriptor is counted in both measurements, so it cancels out.
    auto open_fds = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    auto before = open_fds();
    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Each run prints its own number, for example 307 for thread 3, run 7, so output
                // that ended up with another child would be noticed.
                auto result = run_captured_blocking(shell("printf %s " + std::to_string(t * 100 + i)), long_enough, 64);
                if (result && result->stdout_text == std::to_string(t * 100 + i) && result->status.success())
                    ++succeeded;
            }
        });
    // The threads must be finished before the descriptors are counted again, as a running spawn
    // holds some open.
    for (auto& t : threads) t.join();
    EXPECT_EQ(succeeded.load(), 80);
    EXPECT_EQ(open_fds(), before);
}

}  // namespace
}  // namespace kestrova::platform
