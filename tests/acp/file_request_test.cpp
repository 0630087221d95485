/*
 * Checks the client's handlers for an agent's file reads and writes by calling them directly
 * through a ClientHarness. Each test fills a temporary folder, sends parameters built as JSON and
 * compares the answer or error code. The refusal cases use real links, folders and a FIFO, because
 * the folder boundary has to hold for where a path leads and not just for its text.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "agent_harness.hpp"

namespace kestrova::acp::test {
namespace {

namespace fs = std::filesystem;

// Leaves out line and limit when they are unset, so the handler sees a missing key and not a null.
Json read_params(const fs::path& p, std::optional<int> line = {}, std::optional<int> limit = {}) {
    Json params = {{"sessionId", "s"}, {"path", p.string()}};
    if (line) params["line"] = *line;
    if (limit) params["limit"] = *limit;
    return params;
}

// Folds both results into one string so that a table can compare them. Code -32602 becomes "error
// -32602", while an empty file or range gives "".
std::string read_answer(ClientHarness& h, const Json& params) {
    auto answer = h.call([&]() { return h.client->read_text_file(params); });
    if (!answer) return "error " + std::to_string(answer.error().code);
    return (*answer)["content"].get<std::string>();
}

TEST(FileRequests, ReadsWholeFilesAndLineRanges) {
    ClientHarness h;
    write_file(h.folder / "three.txt", "one\ntwo\nthree");
    write_file(h.folder / "crlf.txt", "a\r\nb\r\n");
    write_file(h.folder / "final.txt", "x\ny\n");
    struct Case {
        std::string file;
        std::optional<int> line, limit;
        std::string content;
    };
    const Case cases[] = {
        {"three.txt", 2, 1, "two"}, {"three.txt", 1, 2, "one\ntwo"}, {"three.txt", 0, {}, "one\ntwo\nthree"},
        {"three.txt", 4, {}, ""},   {"three.txt", 2, 0, ""},         {"three.txt", {}, 1, "one\ntwo\nthree"},
        {"crlf.txt", 1, 1, "a\r"},  {"final.txt", 1, {}, "x\ny\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_answer(h, read_params(h.folder / c.file, c.line, c.limit)), c.content) << c.file;
    EXPECT_TRUE(h.log.contains("[acp-client] read_text_file called: path=" + (h.folder / "three.txt").string()));
}

TEST(FileRequests, RefusesPathsOutsideTheFolderAndUnreadableFiles) {
    ClientHarness h;
    TempDir outside;
    write_file(outside / "secret.txt", "secret");
    fs::create_directory(h.folder / "sub");
    fs::create_symlink(outside / "secret.txt", h.folder / "link.txt");
    fs::create_directory_symlink(outside.path(), h.folder / "sub" / "out");
    // The sibling's path begins with the folder's full path, so a plain text prefix check would
    // wrongly accept it.
    fs::create_directory(h.folder.path().string() + "-sibling");
    write_file(h.folder.path().string() + "-sibling/x.txt", "x");
    // The bytes 0xff and 0xfe cannot occur in UTF-8, so this file exists and opens but has no
    // valid text.
    write_file(h.folder / "bad.txt", std::string("\xff\xfe", 2));
    write_file(h.folder / "big.txt", std::string(2000, 'b'));
    ::mkfifo((h.folder / "fifo").c_str(), 0600);
    // Outside, linked, malformed and missing paths share one code. The FIFO has no writer, so an
    // ordinary blocking open for reading would hang the test instead of failing it.
    const fs::path refused[] = {
        outside / "secret.txt",
        h.folder / ".." / outside.path().filename() / "secret.txt",
        h.folder / "link.txt",
        h.folder / "sub" / "out" / "secret.txt",
        h.folder.path().string() + "-sibling/x.txt",
        h.folder.path(),  // a folder
        h.folder / "bad.txt",
        h.folder / "fifo",
        h.folder / "missing.txt",
        "",
    };
    for (const auto& p : refused) EXPECT_EQ(read_answer(h, read_params(p)), "error -32602") << p;
    EXPECT_TRUE(h.log.contains("[acp-client] read_text_file IO error: stream did not contain valid UTF-8"));
    // The sibling lies next to the temporary folder, not in it, so it is removed by hand.
    fs::remove_all(h.folder.path().string() + "-sibling");

    ClientOptions small;
    // The file holds 2000 bytes against a limit of 1000, and it is refused outright, not cut
    // short.
    small.max_read_bytes = 1000;
    ClientHarness capped(PermissionPolicy::auto_approve, small);
    write_file(capped.folder / "big.txt", std::string(2000, 'b'));
    EXPECT_EQ(read_answer(capped, read_params(capped.folder / "big.txt")), "error -32602");
}

TEST(FileRequests, WritesInsideTheFolderOnly) {
    ClientHarness h;
    TempDir outside;
    fs::create_directory(h.folder / "sub");
    // The target does not exist yet, so a write that followed this link would create a file
    // outside the folder.
    fs::create_symlink(outside / "target.txt", h.folder / "sub" / "dangling");
    auto write = [&](const fs::path& p, const std::string& content) {
        Json params = {{"sessionId", "s"}, {"path", p.string()}, {"content", content}};
        auto answer = h.call([&]() { return h.client->write_text_file(params); });
        return answer ? std::string("ok") : "error " + std::to_string(answer.error().code);
    };
    EXPECT_EQ(write(h.folder / "sub" / "new.txt", "line\r\nnext"), "ok");
    EXPECT_EQ(read_file(h.folder / "sub" / "new.txt"), "line\r\nnext");
    // The new text is shorter than the old, so a write that did not replace the whole content
    // would leave a tail behind.
    EXPECT_EQ(write(h.folder / "sub" / "new.txt", "short"), "ok");
    EXPECT_EQ(read_file(h.folder / "sub" / "new.txt"), "short");
    // A missing parent folder is an error; the write does not create it.
    EXPECT_EQ(write(h.folder / "nope" / "new.txt", "x"), "error -32602");
    EXPECT_EQ(write(outside / "x.txt", "x"), "error -32602");
    // A link inside the folder that leads out of it is not followed.
    EXPECT_NE(write(h.folder / "sub" / "dangling", "x"), "ok");
    EXPECT_FALSE(fs::exists(outside / "target.txt"));
}

}  // namespace
}  // namespace kestrova::acp::test
