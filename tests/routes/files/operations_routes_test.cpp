/*
 * Exercises the routes that read, write, create, rename, copy, move, delete and trash project
 * entries, and checks the disk after each kind of change. A typical test lays out files and links,
 * sends a table of requests, compares status and error text, and then confirms both what changed
 * and what had to stay. Files placed beside the project folder act as witnesses that no request
 * reached through a link or a parent path. Tests that stream, use threads or send a DELETE make
 * their own client from the fixture's port.
 */
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "files_fixture.hpp"
#include "support/scoped_env.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

using Content = FilesApi;

TEST_F(Content, ReadWriteAndRawAnswerTheFileOrTheErrorObject) {
    write("notes.txt", "line\r\nnext");
    write("src/a.rs", "fn main() {}");
    // The upper-case extension must still map to image/png. The first byte, 0x89, is not valid
    // UTF-8 on its own, which the text route has to refuse further down.
    write("logo.PNG", "\x89PNG");
    write("pic.svg", "<svg/>");

    auto read = get("/api/projects/p1/file-content?path=notes.txt");
    EXPECT_EQ(read.status, 200u);
    EXPECT_EQ(read.body, "line\r\nnext");
    EXPECT_EQ(read.header("content-type"), "text/plain; charset=utf-8");

    // In JSON the doubled backslash is a single one, so the path sent is src\a.rs, and the write
    // must land in src/a.rs. The unknown key is ignored, and the line ending is stored as sent.
    auto wrote = send("PUT", "/api/projects/p1/file-content", R"({"path":"src\\a.rs","content":"x\r\ny","extra":1})");
    EXPECT_EQ(wrote.status, 200u);
    EXPECT_EQ(wrote.body, R"({"ok":true})");
    EXPECT_EQ(read_file(project() / "src/a.rs"), "x\r\ny");

    auto raw = get("/api/projects/p1/file-raw?path=logo.PNG");
    EXPECT_EQ(raw.status, 200u);
    EXPECT_EQ(raw.header("content-type"), "image/png");
    EXPECT_EQ(raw.body, "\x89PNG");
    // Only the SVG answer is expected to carry the sandbox policy, since an SVG can contain
    // scripts that a browser would run; the PNG answer must come without it.
    EXPECT_FALSE(raw.header("content-security-policy"));
    auto svg = get("/api/projects/p1/file-raw?path=pic.svg");
    EXPECT_EQ(svg.header("content-type"), "image/svg+xml");
    EXPECT_EQ(svg.header("content-security-policy"), "sandbox");
    EXPECT_EQ(svg.header("x-content-type-options"), "nosniff");

    write_file(outside() / "secret.txt", "secret");
    fs::create_symlink(outside() / "secret.txt", project() / "leak.txt");
    struct Case {
        std::string target;
        unsigned status;
        std::string error;
    };
    // An unknown project with an empty path still answers "path is required", so the path is
    // checked before the project is looked up. The outside file is tried by parent path, link,
    // absolute path and percent-encoded dots.
    const Case cases[] = {
        {"/api/projects/p1/file-content", 400, "path is required"},
        {"/api/projects/nope/file-content?path=", 400, "path is required"},
        {"/api/projects/nope/file-content?path=a", 404, "Project not found"},
        {"/api/projects/p1/file-content?path=src", 400, "Path is a directory"},
        {"/api/projects/p1/file-content?path=missing.txt", 400, "File does not exist"},
        {"/api/projects/p1/file-content?path=../secret.txt", 400, "Path is outside project root"},
        {"/api/projects/p1/file-content?path=leak.txt", 400, "Path is outside project root"},
        {"/api/projects/p1/file-content?path=" + url_encode((outside() / "secret.txt").string()), 400,
         "Path is outside project root"},
        {"/api/projects/p1/file-content?path=logo.PNG", 400, "stream did not contain valid UTF-8"},
        {"/api/projects/p1/file-raw?path=%2e%2e/secret.txt", 400, "Path is outside project root"},
        {"/api/projects/p1/file-raw?path=src", 400, "Path is a directory"},
    };
    for (const auto& c : cases) {
        auto r = get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(error_of(r), c.error) << c.target;
    }
    // A repeated parameter is rejected while the query is being parsed, so the test looks at the
    // start of the body instead of an error object.
    auto twice = get("/api/projects/p1/file-content?path=a&path=b");
    EXPECT_EQ(twice.status, 400u);
    EXPECT_TRUE(twice.body.starts_with("Failed to deserialize query string"));

    // This route only replaces the content of an existing file; a missing one is an error and must
    // not be created.
    auto write_missing = send("PUT", "/api/projects/p1/file-content", R"({"path":"new.txt","content":""})");
    EXPECT_EQ(error_of(write_missing), "File does not exist");
    EXPECT_FALSE(fs::exists(project() / "new.txt"));
    auto write_leak = send("PUT", "/api/projects/p1/file-content", R"({"path":"leak.txt","content":"pwned"})");
    EXPECT_EQ(error_of(write_leak), "Path is outside project root");
    EXPECT_EQ(read_file(outside() / "secret.txt"), "secret");
    // Well-formed JSON with a missing or repeated field gives 422, while text that is not JSON
    // gives 400.
    EXPECT_EQ(send("PUT", "/api/projects/p1/file-content", R"({"path":"a"})").status, 422u);
    EXPECT_EQ(send("PUT", "/api/projects/p1/file-content", R"({"path":"a","path":"b","content":""})").status, 422u);
    EXPECT_EQ(send("PUT", "/api/projects/p1/file-content", "{").status, 400u);
}

TEST_F(Content, SpecialFilesAreRefusedWithoutWaitingOnThem) {
    // Nobody ever opens the other end: an open that waits would never return.
    ASSERT_EQ(::mkfifo((project() / "pipe").c_str(), 0644), 0);
    fs::create_directories(project() / "sub");
    ASSERT_EQ(::mkfifo((project() / "sub/.gitignore").c_str(), 0644), 0);
    fs::create_directories(project() / ".git");
    struct Case {
        HttpResponse answer;
        unsigned status;
    };
    // The requests are sent while this array is being built, one after the other, so a route that
    // blocked on the pipe would hang here and not in the loop. The upload sets overwrite, so that
    // its refusal concerns the kind of file and not the taken name.
    const Case cases[] = {
        {get("/api/projects/p1/file-content?path=pipe"), 400},
        {get("/api/projects/p1/file-raw?path=pipe"), 400},
        {send("PUT", "/api/projects/p1/file-content", R"({"path":"pipe","content":"x"})"), 400},
        {upload("upload-files", {{"path", "pipe"}, {"file", "x"}, {"overwrite", "true"}}), 500},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer.status, c.status) << c.answer.body;
        EXPECT_EQ(error_of(c.answer), "Not a regular file");
    }
    // An ignore file that is a FIFO is passed over by the whole-project walk.
    EXPECT_EQ(get("/api/projects/p1/all-paths").status, 200u);
    // Neither the write nor the overwriting upload may have swapped the pipe for a regular file.
    EXPECT_TRUE(fs::is_fifo(project() / "pipe"));
}

TEST_F(Content, LargeFilesAreStreamedOrRefusedNeverHeldWhole) {
    // A sparse terabyte: holding it whole, or reading it all before answering, cannot work.
    constexpr std::uintmax_t terabyte = 1ull << 40;
    write("huge.bin", "");
    // Growing the file this way leaves a hole that reads as zeros, so a file system with sparse
    // files needs almost no space for it.
    fs::resize_file(project() / "huge.bin", terabyte);
    HttpClient client(port());
    std::string first;
    // Returning false from the callback ends the transfer once 100,000 bytes have arrived. The
    // last chunk may overshoot that, which is why only the first 100,000 are compared.
    auto raw = client.stream({"GET", "/api/projects/p1/file-raw?path=huge.bin", {}, std::nullopt},
                             [&](const std::string& chunk) {
        first += chunk;
        return first.size() < 100'000;
    });
    EXPECT_EQ(raw.status, 200u);
    // The full size is announced although the client stops early, so the length cannot come from
    // counting the bytes sent.
    EXPECT_EQ(raw.header("content-length"), std::to_string(terabyte));
    EXPECT_EQ(first.substr(0, 100'000), std::string(100'000, '\0'));

    auto text = get("/api/projects/p1/file-content?path=huge.bin");
    EXPECT_EQ(text.status, 400u);
    EXPECT_EQ(error_of(text), "File is too large to open as text (over 10485760 bytes)");
}

TEST_F(Content, TextReadLimitIsInclusiveAndRawFilesComeBackWhole) {
    // The running server reads the same context object, so the lower limit applies to the requests
    // that follow: 16 bytes pass, 17 are refused, and the message names the limit in force.
    context().text_read_limit = 16;
    write("limit.txt", std::string(16, 'a'));
    write("over.txt", std::string(17, 'a'));
    EXPECT_EQ(get("/api/projects/p1/file-content?path=limit.txt").body, std::string(16, 'a'));
    EXPECT_EQ(error_of(get("/api/projects/p1/file-content?path=over.txt")),
              "File is too large to open as text (over 16 bytes)");

    // Several pieces, each byte where it belongs.
    std::string bytes;
    // The pattern repeats every 251 bytes, which is no divisor of a power of two, so swapped or
    // shifted pieces show up: byte 0 is 0, while byte 65536 is 65536 * 7 % 251 = 175.
    for (int i = 0; i < 700'001; ++i) bytes.push_back(static_cast<char>(i * 7 % 251));
    write("pieces.woff2", bytes);
    auto raw = get("/api/projects/p1/file-raw?path=pieces.woff2");
    EXPECT_EQ(raw.status, 200u);
    EXPECT_EQ(raw.header("content-type"), "font/woff2");
    // A plain truth check keeps a mismatch from printing 700,001 bytes into the test log.
    EXPECT_TRUE(raw.body == bytes);
}

using Entries = FilesApi;

TEST_F(Entries, CreateRefusesWhatExistsAndNeverFollowsALinkOut) {
    write("docs/readme.md", "r");
    // The link's target does not exist, so an existence check that follows links would call the
    // name free, and creating it could then make planted.txt outside the project.
    fs::create_symlink(outside() / "planted.txt", project() / "dangling");
    // A trailing slash on a new folder is accepted. Missing parents are not created, and a path
    // ending in ".." is refused as a name even though docs/.. stays inside the project.
    const std::tuple<std::string, unsigned, std::string> cases[] = {
        {R"({"path":"notes.md","is_dir":false})", 200, ""},
        {R"({"path":"docs/new/","is_dir":true})", 200, ""},
        {R"({"path":"docs/readme.md","is_dir":true})", 409, "Path already exists"},
        {R"({"path":"dangling","is_dir":false})", 409, "Path already exists"},
        {R"({"path":"a/b/c","is_dir":false})", 400, "Parent directory does not exist"},
        {R"({"path":"docs/..","is_dir":true})", 400, "Invalid file name"},
        {R"({"path":"../escape","is_dir":true})", 400, "Path is outside project root"},
        {R"({"path":"","is_dir":true})", 400, "path is required"},
    };
    for (const auto& [body, status, error] : cases) {
        auto r = send("POST", "/api/projects/p1/create-file", body);
        EXPECT_EQ(r.status, status) << body;
        if (status != 200) {
            EXPECT_EQ(error_of(r), error) << body;
        }
    }
    EXPECT_TRUE(fs::is_regular_file(project() / "notes.md"));
    EXPECT_TRUE(fs::is_directory(project() / "docs/new"));
    EXPECT_FALSE(fs::exists(outside() / "planted.txt"));
    EXPECT_FALSE(fs::exists(outside() / "escape"));
}

TEST_F(Entries, RenameCopyAndMoveNeverReplaceAndMapTheirErrors) {
    write("a.txt", "A");
    write("b.txt", "B");
    write("dir/sub/x.txt", "X");
    write_file(outside() / "secret.txt", "secret");
    // Both links matter only for the folder copy near the end: one leads out of the project, the
    // other back to the folder being copied.
    fs::create_symlink(outside() / "secret.txt", project() / "dir/leak");
    fs::create_directory_symlink(project() / "dir", project() / "dir/sub/loop");

    // This rename also sets up the occupied destination, dir/a.txt, for the conflict cases in the
    // table.
    EXPECT_EQ(send("POST", "/api/projects/p1/rename", R"({"old_path":"a.txt","new_path":"dir/a.txt"})").status, 200u);
    EXPECT_EQ(read_file(project() / "dir/a.txt"), "A");
    // The same outside path gives 400 from rename but 403 from copy-file. Copying a folder into
    // itself is caught by a check with its own message, whereas the move reports the system's
    // error 22, invalid argument, as a 500.
    const std::tuple<std::string, std::string, unsigned, std::string> cases[] = {
        {"rename", R"({"old_path":"b.txt","new_path":"dir/a.txt"})", 409, "Destination already exists"},
        {"rename", R"({"old_path":"../secret.txt","new_path":"s.txt"})", 400, "Path is outside project root"},
        {"rename", R"({"old_path":"","new_path":"x"})", 400, "old_path and new_path are required"},
        {"copy-file", R"({"source":"missing","destination":"m2"})", 404, "File does not exist"},
        {"copy-file", R"({"source":"../secret.txt","destination":"s.txt"})", 403, "Path is outside project root"},
        {"copy-file", R"({"source":"b.txt","destination":"../b.txt"})", 403, "Path is outside project root"},
        {"copy-file", R"({"source":"b.txt","destination":"dir/a.txt"})", 409, "Destination already exists"},
        {"copy-file", R"({"source":"dir","destination":"dir/sub/copy"})", 400, "Cannot copy a folder into itself"},
        {"move-file", R"({"source":"b.txt","destination":"nodir/b.txt"})", 400, "Parent directory does not exist"},
        {"move-file", R"({"source":"b.txt","destination":""})", 400, "source and destination are required"},
        {"move-file", R"({"source":"dir","destination":"dir/sub/moved"})", 500, "Invalid argument (os error 22)"},
    };
    for (const auto& [route, body, status, error] : cases) {
        auto r = send("POST", "/api/projects/p1/" + route, body);
        EXPECT_EQ(r.status, status) << route << body;
        EXPECT_EQ(error_of(r), error) << route << body;
    }
    // Still "A" after a rename and a copy of b.txt onto it were both refused.
    EXPECT_EQ(read_file(project() / "dir/a.txt"), "A");

    // A folder copy follows links inside the project, skips those that lead out, and ends on a cycle.
    EXPECT_EQ(send("POST", "/api/projects/p1/copy-file", R"({"source":"dir","destination":"copy"})").status, 200u);
    EXPECT_EQ(read_file(project() / "copy/sub/x.txt"), "X");
    EXPECT_FALSE(fs::exists(project() / "copy/leak"));
    EXPECT_FALSE(fs::exists(project() / "copy/sub/loop"));
    // The body may also be an array, with the values taken in field order: source, then
    // destination.
    EXPECT_EQ(send("POST", "/api/projects/p1/move-file", R"(["b.txt","copy/b.txt"])").status, 200u);
    EXPECT_FALSE(fs::exists(project() / "b.txt"));
    EXPECT_EQ(read_file(project() / "copy/b.txt"), "B");
}

// Every entry below `folder`, links not followed.
std::vector<std::string> tree_of(const fs::path& folder) {
    std::vector<std::string> names;
    // By default the iterator lists a link to a folder without entering it, so cycles cannot trap
    // the walk and a real folder can be told from a link.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        names.push_back(it->path().lexically_relative(folder).string());
    // Directory order is unspecified, so sorting is what makes the result comparable with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Entries, FolderCopyNeverEntersItsCopyOrAFolderAboveIt) {
    write("d/a.txt", "A");
    write("d/sub/b.txt", "B");
    write("elsewhere/c.txt", "C");
    // Relative targets are resolved from the folder holding the link, so ".." in d and "../.." in
    // d/sub both reach the project.
    fs::create_directory_symlink("..", project() / "d/up");               // the project, above the folder
    fs::create_directory_symlink("../..", project() / "d/sub/top");       // the project again, from deeper
    fs::create_directory_symlink(".", project() / "d/self");              // the folder itself
    fs::create_directory_symlink("../copy", project() / "d/into_copy");   // the copy, once it exists
    fs::create_directory_symlink("../elsewhere", project() / "d/other");  // a folder beside: copied as a folder

    auto r = send("POST", "/api/projects/p1/copy-file", R"({"source":"d","destination":"copy"})");
    ASSERT_EQ(r.status, 200u) << r.body;
    // Seeing other/c.txt here proves that other became a real folder in the copy, since the walk
    // would not look inside a link. The four links that lead to the source, above it or into the
    // copy are dropped.
    EXPECT_EQ(tree_of(project() / "copy"),
              (std::vector<std::string>{"a.txt", "other", "other/c.txt", "sub", "sub/b.txt"}));
    // The source keeps its links, including those the copy skipped.
    EXPECT_EQ(tree_of(project() / "d"),
              (std::vector<std::string>{"a.txt", "into_copy", "other", "self", "sub", "sub/b.txt", "sub/top", "up"}));
}

TEST_F(Entries, ConcurrentMovesIntoOneDestinationNeverOverwrite) {
    constexpr int movers = 8;
    // Each file contains its own number, so the content of the destination later tells which move
    // won.
    for (int i = 0; i < movers; ++i) write("src" + std::to_string(i) + ".txt", std::to_string(i));
    std::atomic<int> ok{0}, conflict{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < movers; ++i) {
        // The index is captured by value because the loop variable changes while threads run. Each
        // thread uses its own client, so the requests do not queue behind a shared one.
        threads.emplace_back([&, i] {
            HttpClient client(port());
            // The raw strings are cut around the number: for 3 the pieces join to a source of
            // src3.txt.
            HttpRequest req{"POST",
                            "/api/projects/p1/move-file",
                            {{"Content-Type", "application/json"}},
                            R"({"source":"src)" + std::to_string(i) + R"(.txt","destination":"target.txt"})"};
            auto r = client.send(req);
            if (r.status == 200)
                ++ok;
            else if (r.status == 409 && error_of(r) == "Destination already exists")
                ++conflict;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 1);
    // Any other answer is counted nowhere, so an unexpected status makes one of these two totals
    // fall short.
    EXPECT_EQ(conflict.load(), movers - 1);
    int left = 0;
    // Each existing source adds 1, so with eight movers seven must remain.
    for (int i = 0; i < movers; ++i) left += fs::exists(project() / ("src" + std::to_string(i) + ".txt"));
    EXPECT_EQ(left, movers - 1);
    // If the destination holds "3", then src3.txt must be the file that is gone, which rules out a
    // winner whose content was replaced by another.
    auto kept = read_file(project() / "target.txt");
    EXPECT_FALSE(fs::exists(project() / ("src" + kept + ".txt")));
}

// A file system mounted inside the project, so that a move crosses devices.
class Mount {
public:
    // Mounting usually needs privileges, so a failure is only recorded and the test can skip
    // itself.
    explicit Mount(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
        mounted_ = run_program(at_.parent_path(), {"mount", "-t", "tmpfs", "none", at_.string()}) == 0;
    }
    ~Mount() {
        // The command runs from the parent folder because a working directory inside the mount
        // would keep it busy. The object is local to the test body, so this happens before the
        // fixture's temporary folder goes away.
        if (mounted_) run_program(at_.parent_path(), {"umount", at_.string()});
    }
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    // Stays false unless the mount command exits with 0, so the destructor never unmounts
    // something this object did not mount.
    bool mounted_ = false;
};

TEST_F(Entries, MoveAcrossFileSystemsCopiesThenRemovesTheSource) {
    // The mount has to exist before anything is written below other, or those files would lie
    // hidden beneath it and the moves would not cross devices.
    Mount other(project() / "other");
    if (!other.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    write("one.txt", "1");
    write("tree/a/b.txt", "b");
    write_file(outside() / "secret.txt", "secret");
    fs::create_symlink(outside() / "secret.txt", project() / "tree/leak");
    fs::create_symlink("..", project() / "tree/a/up");
    write("other/taken.txt", "t");
    EXPECT_EQ(
        send("POST", "/api/projects/p1/move-file", R"({"source":"one.txt","destination":"other/one.txt"})").status,
        200u);
    EXPECT_EQ(send("POST", "/api/projects/p1/move-file", R"({"source":"tree","destination":"other/tree"})").status,
              200u);
    // Both paths are on the mounted file system here, so this checks that a move within it also
    // refuses a taken name. Reading one.txt as "1" further down shows that the source survived.
    auto taken = send("POST", "/api/projects/p1/move-file",
                      R"({"source":"other/one.txt","destination":"other/taken.txt"})");
    EXPECT_EQ(taken.status, 409u);
    EXPECT_FALSE(fs::exists(project() / "one.txt"));
    EXPECT_FALSE(fs::exists(project() / "tree"));
    EXPECT_EQ(read_file(project() / "other/one.txt"), "1");
    EXPECT_EQ(read_file(project() / "other/tree/a/b.txt"), "b");
    // Links travel as links, whatever they lead to, as a rename would keep them.
    EXPECT_EQ(fs::read_symlink(project() / "other/tree/leak"), outside() / "secret.txt");
    // The stored text is compared, not the place it leads to: a link rewritten to an absolute path
    // would fail.
    EXPECT_EQ(fs::read_symlink(project() / "other/tree/a/up"), "..");
    // Removing the source tree after the copy must take away the link and not the file it points
    // to.
    EXPECT_EQ(read_file(outside() / "secret.txt"), "secret");
}

TEST_F(Entries, DeleteRemovesLinksNotTheirTargetsAndRefusesTheRoot) {
    write("tree/a/b.txt", "b");
    write_file(outside() / "keep/k.txt", "k");
    // A recursive delete that followed this link would empty the keep folder outside the project.
    fs::create_directory_symlink(outside() / "keep", project() / "tree/link");
    EXPECT_EQ(get("/api/projects/p1/delete-file").status, 405u);
    HttpRequest del{"DELETE", "/api/projects/p1/delete-file?path=tree", {}, std::nullopt};
    HttpClient client(port());
    EXPECT_EQ(client.send(del).status, 200u);
    EXPECT_FALSE(fs::exists(project() / "tree"));
    EXPECT_EQ(read_file(outside() / "keep/k.txt"), "k");

    for (std::string path : {".", "sub/..", "%2e"}) {
        // sub has to exist for "sub/.." to resolve to the root, and "%2e" decodes to ".", so the
        // three spellings all name the project folder.
        write("sub/x", "x");
        auto r = client.send({"DELETE", "/api/projects/p1/delete-file?path=" + path, {}, std::nullopt});
        EXPECT_EQ(r.status, 400u) << path;
        EXPECT_EQ(error_of(r), "Cannot remove the project root") << path;
    }
    auto outside_delete = client.send({"DELETE", "/api/projects/p1/delete-file?path=../keep/k.txt", {}, std::nullopt});
    EXPECT_EQ(error_of(outside_delete), "Path is outside project root");
    EXPECT_EQ(error_of(client.send({"DELETE", "/api/projects/p1/trash-file?path=", {}, std::nullopt})),
              "path is required");
    EXPECT_TRUE(fs::exists(project()));
}

TEST_F(Entries, DeleteTrashRenameAndMoveActOnALinkItself) {
    write("target/inner.txt", "i");
    write("file.txt", "f");
    write_file(outside() / "keep/k.txt", "k");
    auto data_home = outside() / "data";
    // The trash location is derived from this variable, so it must be set before the request; the
    // trashed item then lands under the temporary folder and not in the real user's trash.
    ScopedEnv xdg("XDG_DATA_HOME", data_home.string());
    HttpClient client(port());
    struct Case {
        std::string method, route, body;  // body: the JSON body, or empty for a query `path`
        std::string link;                 // removed or renamed
        std::string moved_to;             // where the link is afterwards, empty when gone
    };
    // moved_to is joined to the project folder, so the leading ".." of the trash entry reaches the
    // data folder beside it.
    const Case cases[] = {
        {"DELETE", "delete-file", "", "to_folder", ""},
        {"DELETE", "delete-file", "", "to_outside", ""},
        {"DELETE", "trash-file", "", "to_file", "../data/Trash/files/to_file"},
        {"POST", "rename", R"({"old_path":"to_folder","new_path":"renamed"})", "to_folder", "renamed"},
        {"POST", "rename", R"({"old_path":"to_outside","new_path":"target/moved"})", "to_outside", "target/moved"},
        {"POST", "move-file", R"({"source":"to_file","destination":"target/moved_file"})", "to_file",
         "target/moved_file"},
    };
    for (const auto& c : cases) {
        // Earlier cases remove or rename links, so each round puts back the ones that are missing.
        // The test asks for a link, not for existence, because the latter would look at the
        // target.
        for (auto [name, to] :
             {std::pair{"to_folder", project() / "target"}, std::pair{"to_file", project() / "file.txt"},
              std::pair{"to_outside", outside() / "keep"}})
            if (!fs::is_symlink(project() / name)) fs::create_symlink(to, project() / name);
        HttpRequest req{c.method, "/api/projects/p1/" + c.route, {}, std::nullopt};
        if (c.body.empty())
            req.target += "?path=" + c.link;
        else {
            req.headers = {{"Content-Type", "application/json"}};
            req.body = c.body;
        }
        auto r = client.send(req);
        EXPECT_EQ(r.status, 200u) << c.route << " " << c.link << ": " << r.body;
        EXPECT_FALSE(fs::is_symlink(project() / c.link)) << c.route << " " << c.link;
        if (!c.moved_to.empty()) {
            // The entry must arrive as a link; a route that followed it would leave a copied or
            // moved target here.
            EXPECT_TRUE(fs::is_symlink(project() / c.moved_to)) << c.route << " " << c.link;
        }
        // The targets are read after each case, so a failure names the route that touched them.
        EXPECT_EQ(read_file(project() / "target/inner.txt"), "i") << c.route << " " << c.link;
        EXPECT_EQ(read_file(project() / "file.txt"), "f") << c.route << " " << c.link;
        EXPECT_EQ(read_file(outside() / "keep/k.txt"), "k") << c.route << " " << c.link;
    }
}

TEST_F(Entries, TrashMovesTheItemIntoTheUserTrashWithItsRecord) {
    auto data_home = outside() / "data";
    ScopedEnv xdg("XDG_DATA_HOME", data_home.string());
    write("old dir/a.txt", "a");
    HttpClient client(port());
    // The plus sign in the query stands for a space, so the path is "old dir".
    auto r = client.send({"DELETE", "/api/projects/p1/trash-file?path=old+dir", {}, std::nullopt});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_FALSE(fs::exists(project() / "old dir"));
    EXPECT_EQ(read_file(data_home / "Trash/files/old dir/a.txt"), "a");
    auto info = read_file(data_home / "Trash/info/old dir.trashinfo");
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=")) << info;
    // The recorded path percent-encodes the space. Searching from /proj up to the next key checks
    // the end of the path and the order of the lines without depending on the temporary folder's
    // name.
    EXPECT_NE(info.find("/proj/old%20dir\nDeletionDate="), std::string::npos) << info;
}

}  // namespace
}  // namespace kestrova::test
