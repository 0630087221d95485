/*
 * Runs short /bin/sh scripts on a fresh pseudo-terminal and checks what comes back: output, exit
 * codes, how a session is torn down, start errors and the window size. start() opens the pair,
 * spawns the script and hands over master, child and reader. Tests that need all the output then
 * drain the reader with read_all() until a read returns 0. gone() looks in /proc, so the tests
 * that use it depend on a Linux-style process listing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/pty.hpp"
#include "support/temp_dir.hpp"
#include "terminal/environment.hpp"

namespace kestrova::platform {
namespace {

using namespace std::chrono_literals;

struct Started {
    std::unique_ptr<PtyMaster> master;
    std::shared_ptr<PtyChild> child;
    std::optional<PtyReader> reader;
};

Started start(const std::string& script, PtySize size = {}) {
    auto pair = PtyPair::open(size);
    EXPECT_TRUE(pair.has_value());
    PtyCommand command{"/bin/sh", {"-c", script}, "/", terminal::child_environment()};
    auto child = spawn_in_pty(command, pair->child_side);
    EXPECT_TRUE(child.has_value()) << child.error().message();
    // The parent gives up its handle to the child side once the shell has its own, so this process
    // does not itself keep that side of the terminal open.
    pair->child_side.reset();
    Started s{std::move(pair->master), std::move(*child), std::nullopt};
    s.reader.emplace(*s.master->take_reader(*s.child));
    return s;
}

std::string read_all(PtyReader& reader) {
    std::string out;
    char buffer[4096];
    while (auto n = reader.read(buffer)) out.append(buffer, n);
    return out;
}

// A process is gone when /proc has no entry for it or only its zombie.
bool gone(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The command name stands in parentheses and may itself contain spaces or ')', so the search
    // goes from the right. In "42 (sleep) Z 1" the last ')' is at index 9 and the state letter at
    // 11.
    auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

std::string first_line(const std::string& text) {
    auto end = text.find_first_of("\r\n");
    return text.substr(0, end);
}

TEST(Pty, OutputThenExitCode) {
    auto s = start("printf 'hello\\n'; exit 3");
    EXPECT_EQ(read_all(*s.reader), "hello\r\n");
    EXPECT_EQ(s.child->wait_for(5s), 3);
}

TEST(Pty, SignalledChildIsNotReportedAsSuccess) {
    auto s = start("kill -TERM $$");
    read_all(*s.reader);
    // The shell signals itself; death by signal is reported the shell's way, so SIGTERM (15) gives
    // 143.
    EXPECT_EQ(s.child->wait_for(5s), 128 + SIGTERM);
}

TEST(Pty, EndOfChildIsSeenWhileABackgroundJobHoldsTheTerminal) {
    // An ignored HUP is inherited, so the sleep survives the hangup when the shell exits right
    // after the echo.
    auto s = start("trap '' HUP; sleep 1000 & echo $!");
    std::string out = read_all(*s.reader);
    std::string job = first_line(out);
    ASSERT_FALSE(job.empty());
    EXPECT_EQ(s.child->wait_for(5s), 0);
    EXPECT_FALSE(gone(job)) << "the job should still hold the terminal";
    s.child->terminate(200ms);
    EXPECT_TRUE(gone(job));
}

TEST(Pty, TerminateEndsEveryGroupOfTheSessionEvenWhenSignalsAreIgnored) {
    // Job control gives the second job a process group of its own.
    auto s = start("trap '' HUP TERM; sleep 1000 & echo $!; set -m; sleep 1000 & echo $!; wait");
    std::string out;
    char buffer[256];
    // The script ends in wait, so draining to the end would block; reading stops once both process
    // ids have arrived, however the output is split.
    while (std::count(out.begin(), out.end(), '\n') < 2) {
        auto n = s.reader->read(buffer);
        ASSERT_GT(n, 0u);
        out.append(buffer, n);
    }
    auto second = out.find('\n');
    // With "101\r\n102\r\n" the first newline is at 4, so the second id starts at 5.
    std::string plain = first_line(out), grouped = first_line(out.substr(second + 1));
    ASSERT_FALSE(gone(plain));
    ASSERT_FALSE(gone(grouped));
    s.child->terminate(100ms);
    EXPECT_TRUE(gone(plain));
    EXPECT_TRUE(gone(grouped));
    EXPECT_EQ(s.child->try_wait(), 128 + SIGKILL);
    EXPECT_EQ(s.reader->read(buffer), 0u);
}

TEST(Pty, ReleasingTheMasterEndsTheReader) {
    auto s = start("sleep 1000");
    // The sleep is still running, so the 0 read must come from the released master.
    s.master.reset();
    char buffer[64];
    EXPECT_EQ(s.reader->read(buffer), 0u);
}

TEST(Pty, StartFailuresAreReportedNotRun) {
    auto pair = PtyPair::open({});
    ASSERT_TRUE(pair.has_value());
    auto env = terminal::child_environment();
    auto missing = spawn_in_pty({"/nonexistent/program", {}, "/", env}, pair->child_side);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    auto bad_cwd = spawn_in_pty({"/bin/sh", {}, "/nonexistent/folder", env}, pair->child_side);
    ASSERT_FALSE(bad_cwd.has_value());
    EXPECT_EQ(bad_cwd.error().message(), "No such file or directory (os error 2)");
}

TEST(Pty, ResizeIsSeenByTheProgram) {
    // The shell blocks in read until the newline below is written, so stty runs after the last
    // resize.
    auto s = start("read line; stty size", {24, 80});
    ASSERT_TRUE(s.master->resize({40, 120}));
    EXPECT_FALSE(s.master->resize({0, 120}));
    EXPECT_FALSE(s.master->resize({40, 0}));
    ASSERT_TRUE(s.master->resize({65535, 65535}));
    EXPECT_EQ(s.master->size()->rows, 65535);
    ASSERT_TRUE(s.master->resize({40, 120}));
    auto writer = s.master->take_writer();
    ASSERT_TRUE(writer.has_value());
    ASSERT_EQ(::write(writer->get(), "\n", 1), 1);
    std::string out = read_all(*s.reader);
    EXPECT_NE(out.find("40 120"), std::string::npos) << out;
}

}  // namespace
}  // namespace kestrova::platform
