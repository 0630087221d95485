/*
 * Tests how a session's history is stored, from JSON text to the background writer. The
 * HistoryFile tests cover strict parsing, the fixed written form, file names and mode, and
 * whole-file replacement when a writer is killed or readers run beside it. HistoryFill folds a
 * stream of events into one history. The HistoryWriter tests send snapshots through a sender and
 * watch the disk, since the file is where a delayed write becomes visible.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "acp/history_fill.hpp"
#include "acp/history_writer.hpp"
#include "agent_harness.hpp"
#include "support/eventually.hpp"

namespace kestrova::acp::test {
namespace {

namespace fs = std::filesystem;

TEST(HistoryFile, ReadsStrictlyAndWritesTheFixedForm) {
    struct Case {
        std::string text;
        std::string written;  // "" when the text is refused
    };
    // Reading accepts keys in any order, drops unknown ones such as "extra" and fills in missing
    // optional ones. Writing uses one key order and leaves out a message's null exitCode, but a
    // tool call keeps its own order, here "z" before "a". The refused texts lack a required list,
    // repeat a key, lack a timestamp or have a negative one, use the wrong type, have text after
    // the object, stop early or are empty. Numbers are rewritten too: 0.00001 comes out as 1e-05.
    const Case cases[] = {
        {R"({"messages":[],"toolCalls":[],"timeline":[]})",
         R"({"messages":[],"toolCalls":[],"timeline":[],"usage":null,"updatedAt":null,"isProcessing":false,"projectId":null})"},
        {R"({"extra":{"a":[1,{}]},"projectId":"p","isProcessing":true,"updatedAt":5,"usage":{"used":1},"timeline":[{"type":"message","messageIndex":0}],"toolCalls":[{"toolCallId":"t","z":1,"a":2}],"messages":[{"role":"user","content":"hi","timestamp":7,"exitCode":null},{"role":"terminal_output","content":"","timestamp":8,"command":"ls","exitCode":0}]})",
         R"({"messages":[{"role":"user","content":"hi","timestamp":7},{"role":"terminal_output","content":"","timestamp":8,"command":"ls","exitCode":0}],"toolCalls":[{"toolCallId":"t","z":1,"a":2}],"timeline":[{"type":"message","messageIndex":0}],"usage":{"used":1},"updatedAt":5,"isProcessing":true,"projectId":"p"})"},
        {R"({"messages":[],"toolCalls":[]})", ""},
        {R"({"messages":[],"timeline":[]})", ""},
        {R"({"messages":[],"toolCalls":[],"timeline":[],"messages":[]})", ""},
        {R"({"messages":[{"role":"user","content":"x"}],"toolCalls":[],"timeline":[]})", ""},
        {R"({"messages":[{"role":"user","content":"x","timestamp":-1}],"toolCalls":[],"timeline":[]})", ""},
        {R"({"messages":[],"toolCalls":[],"timeline":[],"isProcessing":"yes"})", ""},
        {R"({"messages":[],"toolCalls":[],"timeline":[]} x)", ""},
        {R"({"messages":[],"toolCalls":[],"timeline":[)", ""},
        {R"({"messages":[],"toolCalls":[],"timeline":[],"usage":{"cost":0.00001,"big":1e15,"small":2.5e-7}})",
         R"({"messages":[],"toolCalls":[],"timeline":[],"usage":{"cost":1e-05,"big":1e+15,"small":2.5e-07},"updatedAt":null,"isProcessing":false,"projectId":null})"},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto read = history_from_json_text(c.text);
        if (c.written.empty()) {
            EXPECT_FALSE(read) << c.text;
        } else {
            // ASSERT stops here because *read below needs a value.
            ASSERT_TRUE(read) << c.text << ": " << read.error().message;
            EXPECT_EQ(history_to_json_text(*read), c.written);
        }
    }
}

TEST(HistoryFile, PathsReadsAndWritesInTheFolder) {
    TempDir dir;
    // These names could leave the folder or are not plain file names. Reading one gives an empty
    // history, just as a missing file does, but writing one fails, so data is not dropped
    // silently.
    for (std::string bad : {"", ".", "..", "../x", "a/b", "a\\b", "c:x"}) {
        EXPECT_FALSE(history_path(dir.path(), bad)) << bad;
        EXPECT_EQ(read_history(dir.path(), bad).value(), AcpHistoryFile{}) << bad;
        EXPECT_FALSE(write_history(dir.path(), bad, AcpHistoryFile{})) << bad;
    }
    EXPECT_EQ(read_history(dir.path(), "missing").value(), AcpHistoryFile{});
    AcpHistoryFile h;
    // The two nullopt values are the command and exit code, which this user message does not have.
    h.messages.push_back({"user", "hello", 1, std::nullopt, std::nullopt});
    h.projectId = "p1";
    ASSERT_TRUE(write_history(dir.path(), "s1", h));
    EXPECT_EQ(read_history(dir.path(), "s1").value(), h);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "s1.json").c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions, which let only the owner
    // read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A damaged file must be an error and not an empty history, or the caller could take it for a
    // new session and overwrite it.
    write_file(dir / "bad.json", "{\"messages\":");
    auto damaged = read_history(dir.path(), "bad");
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind, HistoryError::Kind::invalid_data);
    // The two entries are s1.json and bad.json; the refused names left nothing here either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              2);  // no temporary files left
}

// Builds a history whose size sets how long a write takes and whose tag tells it apart from
// others.
AcpHistoryFile sized(std::size_t bytes, const std::string& tag) {
    AcpHistoryFile h;
    h.messages.push_back({"assistant", std::string(bytes, 'x'), 1, std::nullopt, std::nullopt});
    h.projectId = tag;
    return h;
}

TEST(HistoryFile, AKilledWriterLeavesTheOldOrTheNewFileWhole) {
    TempDir dir;
    // The large text is 4 << 20, or 4194304 bytes, which gives the kill a good chance of landing
    // in the middle of a write.
    const AcpHistoryFile small = sized(10, "small"), large = sized(4 << 20, "large");
    ASSERT_TRUE(write_history(dir.path(), "s", small));
    for (int round = 0; round < 20; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child loops until it is killed, so it does not return into the test runner. SIGKILL
        // cannot be caught, so no cleanup code gets to run in it.
        if (pid == 0) {
            for (int i = 0;; ++i) (void)write_history(dir.path(), "s", i % 2 ? small : large);
        }
        // The delay grows from 3 ms in round 0 to 41 ms in round 19, so the kill hits different
        // points of the write loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + round * 2));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // Runs after waitpid, so the child is gone and the file can no longer change during the
        // read. Either history is fine, but a mixture or a parse error is not.
        auto read = read_history(dir.path(), "s");
        ASSERT_TRUE(read) << "round " << round << ": " << read.error().message;
        EXPECT_TRUE(*read == small || *read == large);
    }
}

TEST(HistoryFile, ReadersNeverSeeAPartialFile) {
    TempDir dir;
    const AcpHistoryFile a = sized(100, "a"), b = sized(2 << 20, "b");
    ASSERT_TRUE(write_history(dir.path(), "s", a));
    // Shared by both threads, so it has to be atomic for the writer to see the change without a
    // data race.
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        // Even rounds write the large history and odd ones the small, so the file keeps changing
        // size under the reader.
        for (int i = 0; !stop; ++i) (void)write_history(dir.path(), "s", i % 2 ? a : b);
    });
    for (int i = 0; i < 200; ++i) {
        auto read = read_history(dir.path(), "s");
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_TRUE(*read == a || *read == b);
    }
    // Must come before join(), because the writer loop ends only on this flag.
    stop = true;
    writer.join();
}

TEST(HistoryFill, FoldsEventsIntoMessagesToolCallsAndTimeline) {
    AcpHistoryFile h;
    auto text = [](const std::string& t) { return Json{{"type", "text"}, {"text", t}}; };
    // Text chunks that follow each other join: "a" and "b" become "ab" with the time of the first.
    // The image chunk adds nothing. The tool call ends the run, so "c" starts a new message. An
    // update changes a known tool call in place without a new timeline entry, and one for the
    // unknown id "never" is dropped. An error with empty text still becomes a message.
    std::vector<AcpEvent> events = {
        AcpEvent::PromptStart{"question"},
        AcpEvent::MessageChunk{text("a")},
        AcpEvent::MessageChunk{text("b")},
        AcpEvent::MessageChunk{Json{{"type", "image"}, {"text", "ignored"}}},
        AcpEvent::ToolCall{Json{{"toolCallId", "t1"}, {"title", "Read"}}},
        AcpEvent::MessageChunk{text("c")},
        AcpEvent::ThoughtChunk{Json{{"text", "hm"}}},
        AcpEvent::ToolCallUpdate{Json{{"toolCallId", "t1"}, {"status", "completed"}, {"title", "Read a"}}},
        AcpEvent::ToolCallUpdate{Json{{"toolCallId", "never"}, {"status", "failed"}}},
        AcpEvent::TerminalOutput{"term", "ls", "out", false, Json{{"exit_code", 0}}},
        AcpEvent::Error{""},
        AcpEvent::UsageUpdate{Json{{"used", 1}, {"size", 2}}},
        AcpEvent::PromptEnd{"EndTurn"},
    };
    // Each event gets 100 plus its index as its time. "c" is at index 5 and gets 105, and the
    // closing PromptEnd at index 12 sets updatedAt to 112.
    std::uint64_t now = 100;
    for (const auto& e : events) apply_event(h, e, now++);
    EXPECT_EQ(
        history_to_json_text(h),
        R"({"messages":[{"role":"user","content":"question","timestamp":100},)"
        R"({"role":"assistant","content":"ab","timestamp":101},{"role":"assistant","content":"c","timestamp":105},)"
        R"({"role":"thought","content":"hm","timestamp":106},)"
        R"({"role":"terminal_output","content":"out","timestamp":109,"command":"ls","exitCode":0},)"
        R"({"role":"error","content":"","timestamp":110}],)"
        R"("toolCalls":[{"toolCallId":"t1","title":"Read a","status":"completed"}],)"
        R"("timeline":[{"type":"message","messageIndex":0},{"type":"message","messageIndex":1},)"
        R"({"type":"tool_call","toolCallId":"t1"},{"type":"message","messageIndex":2},)"
        R"({"type":"message","messageIndex":3},{"type":"message","messageIndex":4},{"type":"message","messageIndex":5}],)"
        R"("usage":{"used":1,"size":2},"updatedAt":112,"isProcessing":false,"projectId":null})");
}

// Gives each test one I/O thread, a folder and a log. Tests start a writer, hand it snapshots and
// then poll the file, because the writer works on its own time.
class HistoryWriter : public ::testing::Test {
protected:
    IoThreads io{1};
    TempDir dir;
    LogLines log;

    // An empty folder argument means the fixture's own folder, the one file_becomes() reads. The
    // session name is fixed to "s", so the file is s.json.
    HistorySender start(std::chrono::milliseconds window, fs::path folder = {}) {
        HistoryWriterOptions options{folder.empty() ? dir.path() : folder, window,
                                     [this](const std::string& l) { log.add(l); }};
        return spawn_history_writer(io.executor(), "s", options);
    }
    // Waits for the send to finish, which keeps snapshots in call order and the borrowed arguments
    // alive while the coroutine uses them.
    void send(const HistorySender& tx, AcpHistoryFile h) {
        spawn_future(io.executor(), [&]() { return send_snapshot(tx, h); }).get();
    }
    // Waits until the file holds `expected` (a write is an event we can only see on disk).
    bool file_becomes(const AcpHistoryFile& expected) {
        // A missing file reads as an empty history, so comparing the content is what tells a
        // finished write from none.
        return kestrova::test::eventually([&] {
            auto read = read_history(dir.path(), "s");
            return read && *read == expected;
        });
    }
};

TEST_F(HistoryWriter, KeepsTheNewestSnapshotAndWritesItWhenTheWindowEnds) {
    auto tx = start(std::chrono::milliseconds(300));
    // Each snapshot has its own size and tag, so the check passes only for the tenth and not for
    // an earlier one.
    for (int i = 1; i <= 10; ++i) send(tx, sized(i, std::to_string(i)));
    EXPECT_TRUE(file_becomes(sized(10, "10")));
    // A send after a completed write must start another window; the writer does not stop after the
    // first.
    send(tx, sized(11, "11"));
    EXPECT_TRUE(file_becomes(sized(11, "11")));
}

TEST_F(HistoryWriter, ClosingWritesAtOnceAndEmptySnapshotsAreNeverWritten) {
    // Held in an optional so that reset() can drop the sender, which is how the writer is told to
    // finish.
    auto tx = std::optional<HistorySender>(start(std::chrono::hours(1)));
    send(*tx, sized(1, "first"));
    send(*tx, sized(2, "second"));
    EXPECT_FALSE(fs::exists(dir / "s.json"));  // the hour-long window is still open
    // The pending snapshot has to appear long before the hour is up, so only the close can have
    // caused the write.
    tx.reset();
    EXPECT_TRUE(file_becomes(sized(2, "second")));

    TempDir other;
    auto empty = std::optional<HistorySender>(start(std::chrono::hours(1), other.path()));
    send(*empty, AcpHistoryFile{});
    empty.reset();
    // The folder "no/such" was not created, so the write fails. The failure goes to the log, since
    // the send itself has long returned.
    auto unwritable = std::optional<HistorySender>(start(std::chrono::milliseconds(1), dir / "no" / "such"));
    send(*unwritable, sized(1, "x"));
    EXPECT_TRUE(kestrova::test::eventually([&] { return log.contains("[acp] history write failed for s: "); }));
    // Checked last, so the closed writer has had the time of the wait above to create a file if it
    // were going to.
    EXPECT_TRUE(fs::is_empty(other.path()));
}

}  // namespace
}  // namespace kestrova::acp::test
