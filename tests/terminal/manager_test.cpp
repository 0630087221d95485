/*
 * Drives a TerminalManager through its public calls with real shells and scripts as children. A
 * test usually starts a program, subscribes a reader to its broadcast, writes input, and then
 * waits for text or events instead of sleeping for a guessed time. Many scripts begin with a read,
 * which holds back their output or exit until the reader is attached and the test sends Enter.
 * Coroutine calls run on the fixture's io threads while the test thread blocks on their results.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "fixture.hpp"
#include "support/pattern.hpp"

namespace kestrova::test {
namespace {

using terminal::TerminalError;
using terminal::TerminalEvent;

// A missing stat file means the process was reaped; state Z means it has ended but its parent has
// not collected it yet, which counts as gone too. The command name stands in parentheses and may
// itself hold spaces or a ")", so the state is taken two places after the last one: in "12 (sleep)
// Z 1" the parenthesis is at index 9 and the state at 11.
bool gone(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// The pids a shell printed as "PID=<n>" (not its echo of the command, which shows "PID=$!").
std::vector<std::string> printed_pids(const std::string& text) {
    std::vector<std::string> pids;
    for (const auto& m : all_matches(text, "PID=([0-9]+)")) pids.push_back(m[1]);
    return pids;
}

TEST_F(ManagerTest, TypedCommandIsAnswered) {
    auto id = start("/bin/sh");
    auto events = reader(id);
    // The terminal echoes the typed line, but that holds no "42", so the awaited text can only be
    // the shell's answer. "\r" is what the Enter key sends, and the terminal turns the shell's
    // "\n" into "\r\n".
    ASSERT_TRUE(write(id, "echo $((6*7))\r"));
    EXPECT_TRUE(events.wait_for_text("42\r\n")) << events.text();
    auto status = manager->exit_status(id);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->exited);
    EXPECT_FALSE(status->code);
}

TEST_F(ManagerTest, ExitedTerminalStaysWithItsCodeAndOutput) {
    auto id = start("/bin/sh", {"-c", "echo bye; exit 3"});
    auto events = reader(id);
    // The script may end before the reader subscribes; reader() then passes on the recorded code,
    // so this holds whichever comes first.
    EXPECT_EQ(events.wait_for_exit(), 3);
    auto status = manager->exit_status(id);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 3);
    // An exited terminal is kept, so a client that comes late can still fetch its output and code.
    EXPECT_TRUE(manager->has_terminal(id));
    EXPECT_EQ(manager->subscribe_output(id)->scrollback, "bye\r\n");
}

TEST_F(ManagerTest, ShellThatExitsBesideABackgroundJobIsReportedExited) {
    // The two flags keep start-up files from changing the prompt or output. -i turns on job
    // control, which gives the background job a process group of its own, so it outlives the
    // shell.
    auto id = start("/bin/bash", {"--norc", "--noprofile", "-i"});
    auto events = reader(id);
    ASSERT_TRUE(write(id, "sleep 1000 & echo PID=$!\r"));
    while (printed_pids(events.text()).empty()) ASSERT_TRUE(events.next());
    std::string job = printed_pids(events.text()).front();
    ASSERT_TRUE(write(id, "exit 4\r"));
    // The job still holds the terminal open at this point, so the exit has to be noticed without
    // waiting for the terminal's output to end.
    EXPECT_EQ(events.wait_for_exit(), 4);
    EXPECT_FALSE(gone(job));
    // The shell is already gone, so killing the terminal must reach a process that is in neither
    // the shell's process group nor under a living shell.
    ASSERT_TRUE(kill(id));
    EXPECT_TRUE(gone(job)) << "the job of a killed terminal must end";
}

TEST_F(ManagerTest, KillEndsTheWholeSessionAndForgetsTheTerminal) {
    // Signals ignored by the shell stay ignored in the programs it starts, so neither HUP nor TERM
    // ends the shell or its job; it takes a signal that cannot be ignored.
    auto id = start("/bin/sh", {"-c", "trap '' HUP TERM; sleep 1000 & echo PID=$!; sleep 1000"});
    auto events = reader(id);
    while (printed_pids(events.text()).empty()) ASSERT_TRUE(events.next());
    std::string job = printed_pids(events.text()).front();
    ASSERT_TRUE(kill(id));
    EXPECT_TRUE(gone(job));
    EXPECT_FALSE(manager->has_terminal(id));
    // A killed terminal is forgotten entirely, unlike one that exited by itself, so later calls
    // get the same error as for an id that never existed.
    auto again = kill(id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Terminal not found: " + id);
    auto written = write(id, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "Terminal not found: " + id);
    // The broadcast closes once the pump has ended.
    while (events.next()) {
    }
}

TEST_F(ManagerTest, RestartOnlyGivesAnExitedTerminalANewShell) {
    auto running = start("/bin/sh", {"-c", "sleep 1000"});
    auto refused = run_on(io, [&]() { return manager->restart_terminal(running, "/bin/sh", std::nullopt); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Terminal not exited: " + running);
    // The refusal must leave the running shell untouched.
    EXPECT_FALSE(manager->exit_status(running)->exited);

    auto unknown = run_on(io, [&]() { return manager->restart_terminal("nope", std::nullopt, std::nullopt); });
    EXPECT_EQ(unknown.error().kind, TerminalError::Kind::not_found);

    // The first run waits for its subscriber, whose stream then holds its exit.
    auto id = start("/bin/sh", {"-c", "read line; echo first; exit 1"});
    auto events = reader(id);
    ASSERT_TRUE(write(id, "go\r"));
    EXPECT_EQ(events.wait_for_exit(), 1);
    // This run also waits in read, so it is surely still alive when the second restart is tried
    // and refused below.
    std::vector<std::string> second_args{"-c", "read line; echo second; exit 2"};
    ASSERT_TRUE(run_on(io, [&]() { return manager->restart_terminal(id, "/bin/sh", second_args); }));
    EXPECT_FALSE(manager->exit_status(id)->exited);
    auto twice = run_on(io, [&]() { return manager->restart_terminal(id, "/bin/sh", second_args); });
    EXPECT_EQ(twice.error().kind, TerminalError::Kind::not_exited);

    // A client that attaches now sees only the new run's output.
    auto late = reader(id);
    // The restart emptied the scrollback, so nothing of the first run is handed to a new
    // subscriber.
    EXPECT_EQ(late.text(), "");
    ASSERT_TRUE(write(id, "go\r"));
    // events subscribed before the restart and never again, so this shows that both runs share one
    // broadcast.
    EXPECT_TRUE(events.wait_for_text("second")) << "the old subscriber follows the new shell";
    // A code of 1 here would mean that the first run's exit had leaked into the new subscription.
    EXPECT_EQ(late.wait_for_exit(), 2);
    EXPECT_EQ(late.text().find("first"), std::string::npos);
    EXPECT_EQ(manager->exit_status(id)->code, 2);
}

TEST_F(ManagerTest, InvalidUtf8FromTheChildIsReplacedNotDropped) {
    // Echo is switched off before "ready" is printed; otherwise the Enter sent below would show up
    // between "ready" and the "a" that the test looks for.
    auto id = start("/bin/sh", {"-c", "stty -echo; echo ready; read x; printf 'a\\377b\\n'"});
    auto events = reader(id);
    ASSERT_TRUE(events.wait_for_text("ready\r\n"));
    ASSERT_TRUE(write(id, "\r"));
    events.wait_for_exit();
    // The literal is split because a hex escape takes in as many hex digits as follow, and the "b"
    // would become part of "\xBD".
    EXPECT_NE(events.text().find("ready\r\na\xEF\xBF\xBD"
                                 "b\r\n"),
              std::string::npos)
        << events.text();
    // The scrollback keeps the child's raw byte 0xFF; only the broadcast text carries the
    // replacement character.
    EXPECT_EQ(manager->subscribe_output(id)->scrollback, "ready\r\na\377b\r\n");
}

TEST_F(ManagerTest, ReadyAndWorkingFolderReports) {
    // printf turns "%%" into "%", so the report sent holds "a%20b", which is decoded to "a b". The
    // ready marker is sent twice on purpose: only the first may raise an event.
    auto id = start("/bin/sh", {"-c",
                                "read x; printf '\\033]7;file://host/tmp/a%%20b\\033\\\\'; printf '\\033[?2004h';"
                                " printf '\\033[?2004h'; read y"});
    auto events = reader(id);
    EXPECT_FALSE(manager->subscribe_output(id)->ready);
    ASSERT_TRUE(write(id, "\r"));
    std::vector<std::string> seen;
    while (seen.size() < 2) {
        auto event = events.next();
        ASSERT_TRUE(event);
        if (auto* cwd = std::get_if<TerminalEvent::Cwd>(&event->value)) seen.push_back("cwd " + cwd->path);
        if (std::holds_alternative<TerminalEvent::Ready>(event->value)) seen.push_back("ready");
    }
    // Sorted because the test does not depend on which of the two events comes first.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"cwd /tmp/a b", "ready"}));
    EXPECT_TRUE(manager->subscribe_output(id)->ready);
    ASSERT_TRUE(write(id, "\r"));
    // Reads everything up to the exit, so a Ready event raised by the second marker would be
    // caught here.
    for (auto event = events.next(); event && !std::holds_alternative<TerminalEvent::Exit>(event->value);
         event = events.next())
        EXPECT_FALSE(std::holds_alternative<TerminalEvent::Ready>(event->value));
}

// The expected values are the fixture's two slow-start times, 1s and 2s, each reported in seconds
// and in order.
TEST_F(ManagerTest, SilentProgramGetsBothSlowStartEvents) {
    auto id = start("/bin/sh", {"-c", "sleep 1000"});
    auto events = reader(id);
    std::vector<std::uint64_t> slow;
    while (slow.size() < 2) {
        auto event = events.next();
        ASSERT_TRUE(event);
        if (auto* s = std::get_if<TerminalEvent::SlowStart>(&event->value)) slow.push_back(s->seconds);
    }
    EXPECT_EQ(slow, (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(ManagerTest, OutputAfterTheWarningStopsTheWatch) {
    // The script prints nothing itself; the output that stops the watch is the terminal's echo of
    // "go". The write comes at the 1s warning, and the sleep of 3 seconds then carries the run
    // well past the 2s mark, where a watch still running would send a second event.
    auto id = start("/bin/sh", {"-c", "read x; sleep 3; exit 5"});
    auto events = reader(id);
    int slow = 0;
    for (;;) {
        auto event = events.next();
        ASSERT_TRUE(event);
        if (std::holds_alternative<TerminalEvent::SlowStart>(event->value)) {
            ++slow;
            ASSERT_TRUE(write(id, "go\r"));
        }
        if (std::holds_alternative<TerminalEvent::Exit>(event->value)) break;
    }
    EXPECT_EQ(slow, 1);
}

TEST_F(ManagerTest, AChildThatNeverReadsHoldsUpOnlyItsOwnTerminal) {
    // In raw mode without echo and with nobody reading, the terminal's input buffer fills up and
    // stays full.
    auto stuck = start("/bin/sh", {"-c", "stty raw -echo; echo raw; sleep 1000"});
    auto stuck_events = reader(stuck);
    ASSERT_TRUE(stuck_events.wait_for_text("raw"));
    // 4 << 20 is 4194304 bytes, far more than a terminal's input buffer takes, so the write has to
    // wait partway.
    auto flood = spawn_future(io.executor(), [&]() { return manager->write(stuck, std::string(4 << 20, 'x')); });
    EXPECT_EQ(flood.wait_for(200ms), std::future_status::timeout) << "the flood should be waiting for room";

    auto other = start("/bin/sh");
    auto events = reader(other);
    ASSERT_TRUE(write(other, "echo $((6*7))\r"));
    EXPECT_TRUE(events.wait_for_text("42\r\n"));
    EXPECT_EQ(manager->project_terminal_ids("p").size(), 2u);

    // Killing the terminal is what releases the waiting write, which must then end with an error
    // rather than hang.
    ASSERT_TRUE(kill(stuck));
    ASSERT_EQ(flood.wait_for(patience), std::future_status::ready);
    EXPECT_FALSE(flood.get()) << "the cut-off write reports its failure";
}

TEST_F(ManagerTest, ClipboardRequestGetsThePastedImageOnce) {
    // Raw mode stops echo and newline conversion, so the script writes "\r\n" itself. It waits for
    // one byte, asks for a listing to get a token, then uses that token twice for the image. Each
    // ask reads until a DONE or EPERM status arrives, and the last line sums up what came back.
    auto helper = write_script(dir.path(), "clip.py", R"PY(#!/usr/bin/env python3
import base64, os, re, sys, tty
tty.setraw(0)
os.write(1, b"raw\r\n")
os.read(0, 1)
def ask(payload):
    os.write(1, b"\x1b]5522;" + payload + b"\x1b\\")
    data = b""
    while not re.search(rb"status=(DONE|EPERM)\x1b\\", data):
        data += os.read(0, 65536)
    return data
listing = ask(b"type=read;" + base64.b64encode(b"."))
token = re.search(rb"pw=([A-Za-z0-9+/=]+)", listing).group(1)
request = b"type=read:pw=" + token + b";" + base64.b64encode(b"image/png")
image = b"".join(base64.b64decode(c) for c in re.findall(rb"DATA:mime=[^;\x1b]*;([A-Za-z0-9+/=]+)", ask(request)))
again = ask(request)
os.write(1, b"image=%d sum=%d again=%s\r\n" % (len(image), sum(image) % 1000003, b"EPERM" if b"EPERM" in again else b"other"))
)PY");
    auto id = start(helper.string());
    auto events = reader(id);
    std::string image;
    long sum = 0;
    // The sum adds i % 251 rather than the stored char, which may be negative, because Python
    // counts bytes from 0 to 255. It comes to 1245780, printed modulo 1000003 as 245777.
    for (int i = 0; i < 10000; ++i) {
        image.push_back(static_cast<char>(i % 251));
        sum += i % 251;
    }
    ASSERT_TRUE(manager->set_pending_image(id, image));
    ASSERT_TRUE(events.wait_for_text("raw\r\n"));
    ASSERT_TRUE(write(id, "g"));
    EXPECT_EQ(events.wait_for_exit(), 0);
    EXPECT_EQ(events.text(), "raw\r\nimage=10000 sum=" + std::to_string(sum % 1000003) + " again=EPERM\r\n")
        << "the requests must not reach the clients";
}

// Lookups answer with something empty or false for an unknown id, while calls that would change a
// terminal answer with an error.
TEST_F(ManagerTest, UnknownIdsAnswerNothingOrNotFound) {
    EXPECT_FALSE(manager->has_terminal("nope"));
    EXPECT_FALSE(manager->ws_client_count("nope"));
    EXPECT_FALSE(manager->subscribe_output("nope"));
    EXPECT_FALSE(manager->exit_status("nope"));
    EXPECT_EQ(manager->set_pending_image("nope", "x").error().message(), "Terminal not found: nope");
    EXPECT_EQ(manager->resize("nope", 10, 10).error().message(), "Terminal not found: nope");
    EXPECT_TRUE(manager->project_terminal_ids("p").empty());
}

TEST_F(ManagerTest, TwoTerminalsOfOneFolderGetTwoIds) {
    auto a = start("/bin/sh");
    auto b = start("/bin/sh");
    EXPECT_NE(a, b);
    EXPECT_TRUE(matches(a, uuid_v4_pattern));
    // Both lists are sorted before they are compared, so the test does not rely on the order of
    // the ids.
    auto ids = manager->project_terminal_ids("p");
    std::sort(ids.begin(), ids.end());
    auto expected = std::vector<std::string>{a, b};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
}

TEST_F(ManagerTest, WaitForExitSeesTheEndOnceOrNotAtAll) {
    auto id = start("/bin/sh", {"-c", "read x; exit 7"});
    // The script cannot end before the Enter below, but this wait may still begin after the exit;
    // it must answer true either way.
    auto waiting = spawn_future(io.executor(), [&]() { return manager->wait_for_exit(id); });
    ASSERT_TRUE(write(id, "\r"));
    EXPECT_TRUE(waiting.get());
    EXPECT_TRUE(run_on(io, [&]() { return manager->wait_for_exit(id); })) << "an exited terminal answers at once";
    EXPECT_FALSE(run_on(io, [&]() { return manager->wait_for_exit("nope"); }));
}

// The caller names no project here; the terminal is filed under "__global__".
TEST_F(ManagerTest, CommandTerminalRunsInTheGlobalProjectAndEnds) {
    auto id = run_on(io, [&]() { return manager->spawn_command_terminal("/bin/sh", {"-c", "exit 0"}); });
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(manager->project_terminal_ids("__global__"), std::vector<std::string>{*id});
    EXPECT_TRUE(run_on(io, [&]() { return manager->wait_for_exit(*id); }));
}

TEST_F(ManagerTest, IdleCleanUpEndsOnlyAgentTerminalsLeftAlone) {
    auto shell = start("/bin/sh");
    // ASSERT_TRUE returns only from this lambda, so a failed spawn is recorded but does not stop
    // the test.
    auto spawn_agent = [&](const std::string& id) {
        auto agent = run_on(io, [&]() {
            return manager->spawn_cli_terminal(id, dir.path().string(), "sh", std::nullopt, std::nullopt, std::nullopt);
        });
        ASSERT_TRUE(agent) << agent.error().message();
    };
    spawn_agent("agent-1");
    spawn_agent("agent-2");
    auto cleanup = [&](std::chrono::steady_clock::duration max_idle) {
        return run_on(io, [&]() { return manager->cleanup_idle_cli_terminals(max_idle); });
    };
    // Each call sets up one case: a shell that is detached but is no agent, an agent left alone,
    // an agent whose client came back, and an unknown id that must be ignored.
    manager->note_client_detached(shell);
    manager->note_client_detached("agent-1");
    manager->note_client_detached("agent-2");
    manager->note_client_attached("agent-2");
    manager->note_client_detached("gone");
    EXPECT_TRUE(cleanup(std::chrono::hours(1)).empty()) << "not idle long enough";
    EXPECT_TRUE(manager->has_terminal("agent-1"));

    // The ended ids are answered, so that their session tab records can go too.
    EXPECT_EQ(cleanup(std::chrono::seconds(0)), std::vector<std::string>{"agent-1"});
    EXPECT_FALSE(manager->has_terminal("agent-1"));
    EXPECT_TRUE(manager->has_terminal("agent-2")) << "a client is attached";
    EXPECT_TRUE(manager->has_terminal(shell)) << "shell terminals are never cleaned up";
    EXPECT_TRUE(cleanup(std::chrono::seconds(0)).empty()) << "an ended id is forgotten";
}

TEST_F(ManagerTest, MissingShellFailsToSpawn) {
    // The working folder "/" exists, so the error about a missing file can only concern the shell.
    auto id = run_on(io, [&]() -> Task<std::expected<std::string, TerminalError>> {
        co_return co_await manager->create_terminal("p", "/", "/nonexistent/shell", std::nullopt);
    });
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), "Failed to spawn process: No such file or directory (os error 2)");
    // A failed spawn must leave no record behind.
    EXPECT_TRUE(manager->project_terminal_ids("p").empty());
}

}  // namespace
}  // namespace kestrova::test
