/*
 * Sends uploads and folder downloads through the real routes and then looks at the disk, both in
 * the project and in a neighbouring outside() folder that must stay untouched. Archives to upload
 * come from `make_zip` when names or contents must be unusual, and from the zip program when real
 * tool output or a stored link is wanted. Downloads go the other way and are read back with unzip.
 * The programs zip, unzip, ln and git must therefore be available.
 */
#include <ctime>

#include "files/zip_writer.hpp"
#include "files_fixture.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// An archive with the given entries, written by our own writer (which lets a
// test name entries the way a hostile archive would).
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Declared before the writer, whose sink appends to it by reference.
    std::string out;
    files::ZipWriter writer(
        [&](std::string_view b) {
        out.append(b);
        return true;
        },
        std::time(nullptr));
    // Both writer calls return something that is false on success, hence EXPECT_FALSE.
    for (const auto& [name, bytes] : entries) EXPECT_FALSE(writer.add_bytes(name, bytes));
    // A ZIP ends with its central directory, so `out` is a complete archive only after this call.
    EXPECT_FALSE(writer.finish());
    return out;
}

using Uploads = FilesApi;

TEST_F(Uploads, FileUploadChecksNamesAndNeverReplacesUnlessAsked) {
    // The backslash acts as a folder separator on disk, while the answer repeats the path as it
    // was sent.
    auto r = upload("upload-files", {{"path", "docs\\notes/a.txt"}, {"file", "hello"}});
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(json(r), Json({{"ok", true}, {"path", "docs\\notes/a.txt"}}));
    EXPECT_EQ(read_file(project() / "docs/notes/a.txt"), "hello");

    // Upper-case "TRUE" does not turn overwriting on, so the existing file leads to a 409.
    auto again = upload("upload-files", {{"path", "docs/notes/a.txt"}, {"file", "other"}, {"overwrite", "TRUE"}});
    EXPECT_EQ(again.status, 409u);
    EXPECT_EQ(json(again), Json({{"error", "exists"}, {"path", "docs/notes/a.txt"}}));
    // The later of two file parts wins, and path and overwrite count even when they come after the
    // file.
    EXPECT_EQ(
        upload("upload-files", {{"file", "one"}, {"file", "two"}, {"path", "docs/notes/a.txt"}, {"overwrite", "true"}})
            .status,
        200u);
    EXPECT_EQ(read_file(project() / "docs/notes/a.txt"), "two");

    // Two ways out of the project for the table below: a link to a file and a link to a folder.
    write_file(outside() / "secret.txt", "secret");
    fs::create_symlink(outside() / "secret.txt", project() / "leak.txt");
    fs::create_directory_symlink(outside(), project() / "out");
    // Form parts with the error they must give. "con.txt" is a reserved device name on Windows.
    // "out/new/evil.txt" names a folder that does not exist yet beneath the link, and "leak.txt"
    // asks to overwrite, so its refusal cannot come from the file already being there.
    const std::pair<std::vector<std::pair<std::string, std::string>>, std::string> refused[] = {
        {{{"path", "a.txt"}}, "missing 'file' field"},
        {{{"file", "x"}}, "path is required"},
        {{{"path", "../evil.txt"}, {"file", "x"}}, "invalid file name"},
        {{{"path", "/etc/evil"}, {"file", "x"}}, "path is outside project root"},
        {{{"path", "con.txt"}, {"file", "x"}}, "invalid file name"},
        {{{"path", "out/evil.txt"}, {"file", "x"}}, "path is outside project root"},
        {{{"path", "out/new/evil.txt"}, {"file", "x"}}, "path is outside project root"},
        {{{"path", "leak.txt"}, {"file", "x"}, {"overwrite", "true"}}, "path is outside project root"},
    };
    for (const auto& [parts, text] : refused) EXPECT_EQ(error_of(upload("upload-files", parts)), text) << text;
    // The error text alone would not show whether a file or folder had been created before the
    // refusal.
    EXPECT_FALSE(fs::exists(outside() / "evil.txt"));
    EXPECT_FALSE(fs::exists(outside() / "new"));
    EXPECT_EQ(read_file(outside() / "secret.txt"), "secret");
}

TEST_F(Uploads, ZipFromTheZipProgramUnpacksWithoutItsTopFolder) {
    auto staging = outside() / "staging";
    write_file(staging / "site/index.html", "<p>");
    write_file(staging / "site/css/a.css", "a{}");
    // Run inside the staging folder, so the stored names start with "site/" and the archive itself
    // lands in outside().
    ASSERT_EQ(run_program(staging, {"zip", "-qr", "../site.zip", "site"}), 0);
    auto archive = read_file(outside() / "site.zip");

    auto r = upload("upload-zip", {{"path", "web"}, {"file", archive}});
    ASSERT_EQ(r.status, 200u) << r.body;
    // The two files count, the archive's own entries for site/ and site/css/ do not. There is no
    // "errors" key when nothing failed.
    EXPECT_EQ(r.body, R"({"ok":true,"uploaded":2,"skipped":0,"failed":0})");
    EXPECT_EQ(read_file(project() / "web/css/a.css"), "a{}");

    // Both files are there from the first upload, so each one is skipped and none fails.
    auto skipped = upload("upload-zip", {{"path", "web"}, {"overwrite", "false"}, {"file", archive}});
    EXPECT_EQ(json(skipped)["skipped"], 2);
    // rfind with position 0 tests for a prefix, which leaves the rest of the message open.
    EXPECT_EQ(error_of(upload("upload-zip", {{"file", "not a zip"}})).rfind("invalid ZIP: ", 0), 0u);
    EXPECT_EQ(error_of(upload("upload-zip", {{"path", "x"}})), "missing 'file' field");
}

TEST_F(Uploads, HostileZipEntriesAreRefusedAndCounted) {
    ASSERT_EQ(run_program(outside(), {"ln", "-s", "/etc/passwd", "passwd_link"}), 0);
    // With -y zip stores the link itself; without it the archive would hold the content of the
    // link's target.
    ASSERT_EQ(run_program(outside(), {"zip", "-qy", "links.zip", "passwd_link"}), 0);
    // Limits of 1 MiB and 4 MiB, both below the 8 MiB that bomb.bin expands to.
    context().zip_limits = {1 << 20, 4 << 20};
    std::string bomb(8 << 20, '\0');
    auto archive = make_zip({{"ok.txt", "fine"},
                             {"../evil.txt", "x"},
                             {"/abs.txt", "x"},
                             {"a/../../evil2.txt", "x"},
                             {"bomb.bin", bomb},
                             {"con.txt", "x"}});
    // Zeros pack so well that the upload stays small, which means only the expanded size can give
    // the bomb away.
    EXPECT_LT(archive.size(), 100'000u);
    auto r = upload("upload-zip", {{"file", archive}});
    ASSERT_EQ(r.status, 200u) << r.body;
    auto summary = json(r);
    EXPECT_EQ(summary["uploaded"], 1);
    // Six entries, one of them good. The refused bomb does not stop the run: con.txt after it is
    // still examined, and the errors keep the archive's order.
    EXPECT_EQ(summary["failed"], 5);
    EXPECT_EQ(summary["errors"], Json({"../evil.txt: invalid file name", "/abs.txt: path is outside project root",
                                       "a/../../evil2.txt: invalid file name",
                                       "bomb.bin: file expands past the size limit", "con.txt: invalid file name"}));
    EXPECT_EQ(read_file(project() / "ok.txt"), "fine");
    // No partly written file may remain from the entry that hit the limit.
    EXPECT_FALSE(fs::exists(project() / "bomb.bin"));
    EXPECT_FALSE(fs::exists(outside() / "evil.txt"));

    auto links = upload("upload-zip", {{"file", read_file(outside() / "links.zip")}});
    EXPECT_EQ(json(links)["errors"], Json({"passwd_link: links are not extracted"}));
    EXPECT_FALSE(fs::exists(project() / "passwd_link"));

    // Entries are never written through a link, whether it leads out of the project or not.
    fs::create_directory_symlink(outside(), project() / "out");
    fs::create_directories(project() / "real");
    // This link stays inside the project, so it passes the root check and is refused with a
    // different message than "out".
    fs::create_directory_symlink(project() / "real", project() / "in");
    auto through = upload("upload-zip",
                          {{"file", make_zip({{"out/x.txt", "x"}, {"in/y.txt", "y"}, {"keep.txt", "k"}})}});
    // The entries share no top folder, so nothing is stripped and the names still lead through the
    // links.
    EXPECT_EQ(json(through)["errors"],
              Json({"out/x.txt: path is outside project root", "in/y.txt: path goes through a link"}));
    EXPECT_FALSE(fs::exists(outside() / "x.txt"));
    EXPECT_FALSE(fs::exists(project() / "real/y.txt"));
}

TEST_F(Uploads, BackslashNamesKeepTheirFolder) {
    // Would clash with the first entry if "top" were stripped as it is for names with forward
    // slashes.
    write("a.txt", "keep");
    auto archive = make_zip({{"top\\a.txt", "A"}, {"top\\b.txt", "B"}, {"top\\con.txt", "C"}});
    auto r = upload("upload-zip", {{"file", archive}});
    ASSERT_EQ(r.status, 200u) << r.body;
    // The doubled backslash is JSON's escape for a single one: the error shows the name as the
    // archive has it.
    EXPECT_EQ(r.body,
              R"({"ok":true,"uploaded":2,"skipped":0,"failed":1,"errors":["top\\con.txt: invalid file name"]})");
    EXPECT_EQ(read_file(project() / "top/a.txt"), "A");
    EXPECT_EQ(read_file(project() / "top/b.txt"), "B");
    EXPECT_EQ(read_file(project() / "a.txt"), "keep");
    EXPECT_FALSE(fs::exists(project() / "b.txt"));

    // A name that mixes both separators, and plain names beside it, keep theirs as well.
    auto mixed = upload("upload-zip", {{"path", "m"}, {"file", make_zip({{"x/y\\z.txt", "Z"}, {"x/w.txt", "W"}})}});
    // The shared "x/" is stripped, and the backslash in the remainder becomes a folder: x/y\z.txt
    // ends up as m/y/z.txt.
    EXPECT_EQ(json(mixed)["uploaded"], 2) << mixed.body;
    EXPECT_EQ(read_file(project() / "m/y/z.txt"), "Z");
}

TEST_F(Uploads, TheBodyTypeIsCheckedBeforeTheProject) {
    for (std::string route : {"upload-zip", "upload-files"}) {
        HttpClient client(port());
        // Wrong body type and unknown project at once; the 400 shows which one is looked at first.
        auto r = client.send({"POST", "/api/projects/nope/" + route, {{"Content-Type", "application/json"}}, "{}"});
        EXPECT_EQ(r.status, 400u) << route;
        EXPECT_EQ(r.body, "Invalid `boundary` for `multipart/form-data` request") << route;
        // A valid form with no parts, only the closing boundary. The 404 shows that the project is
        // looked up before the missing file is noticed.
        auto form = client.send({"POST",
                                 "/api/projects/nope/" + route,
                                 {{"Content-Type", "multipart/form-data; boundary=b"}},
                                 "--b--\r\n"});
        EXPECT_EQ(form.status, 404u) << route;
        EXPECT_EQ(error_of(form), "Project not found") << route;
    }
}

TEST_F(Uploads, Deflate64EntriesAreReportedOneByOne) {
    // Method 9 over a plain deflate stream: readable by a Deflate64 decoder, refused by one without it.
    auto archive = make_zip({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    // A local header has 30 fixed bytes, then the name, so a header belongs to b.txt when the next
    // "b.txt" lies exactly 30 bytes on. The method is a two-byte little-endian number at offset 8,
    // and setting its low byte is enough for 9.
    for (std::size_t at = 0; (at = archive.find("PK\x03\x04", at)) != std::string::npos; at += 4)
        if (archive.find("b.txt", at) == at + 30) archive[at + 8] = 9;
    // The central directory repeats the method and has to agree. Its records have 46 fixed bytes
    // before the name and the method at offset 10.
    for (std::size_t at = 0; (at = archive.find("PK\x01\x02", at)) != std::string::npos; at += 4)
        if (archive.find("b.txt", at) == at + 46) archive[at + 10] = 9;
    auto r = json(upload("upload-zip", {{"file", archive}}));
    EXPECT_EQ(r["uploaded"], 1);
    if (r["failed"] == 1) {
        EXPECT_EQ(r["errors"], Json({"b.txt: unsupported compression method"}));
    } else {
        EXPECT_EQ(read_file(project() / "b.txt"), "beta");
    }
}

using Download = FilesApi;

TEST_F(Download, FolderArchiveReadsWithUnzipAndLeavesOutIgnoredGitAndOutsideLinks) {
    ASSERT_EQ(run_program(project(), {"git", "init", "-q"}), 0);
    write(".gitignore", "node_modules/\n");
    write("src/main.rs", "fn main() {}");
    write("src/lib/x.rs", std::string(300'000, 'x'));
    write("src/Über.txt", "u");
    write("src/.env", "E=1");
    write("src/node_modules/dep.js", "d");
    // An empty folder gets no entry, as the listing below shows.
    fs::create_directories(project() / "src/empty");
    write_file(outside() / "secret.txt", "secret");
    // One link leads out of the project and is left out; the other stays inside and is packed.
    fs::create_symlink(outside() / "secret.txt", project() / "src/leak.txt");
    fs::create_symlink(project() / "src/main.rs", project() / "src/inner_link.rs");

    auto r = get("/api/projects/p1/download-zip?path=src");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/zip");
    EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"src.zip\"");
    write_file(outside() / "got.zip", r.body);
    std::string listing;
    // Prints bare entry names, one per line.
    ASSERT_EQ(run_program(outside(), {"unzip", "-Z1", "got.zip"}, &listing), 0);
    std::vector<std::string> names;
    // Relies on a newline after each name, the last included. For "a\nb\n" it takes "a", moves to
    // 2, takes "b", moves to 4 and stops.
    for (std::size_t at = 0; at < listing.size();) {
        auto nl = listing.find('\n', at);
        names.push_back(listing.substr(at, nl - at));
        at = nl + 1;
    }
    // The order inside the archive is left open. Sorting goes by byte, so the dot comes first and
    // the UTF-8 "Ü" last.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".env", "inner_link.rs", "lib/x.rs", "main.rs", "Über.txt"}));
    // Tests the checksum of each entry, not just the listing.
    ASSERT_EQ(run_program(outside(), {"unzip", "-tq", "got.zip"}), 0);
    std::string content;
    ASSERT_EQ(run_program(outside(), {"unzip", "-p", "got.zip", "lib/x.rs"}, &content), 0);
    EXPECT_EQ(content, std::string(300'000, 'x'));

    auto whole = get("/api/projects/p1/download-zip");
    // Without a path the whole project is packed and named after its root folder.
    EXPECT_EQ(whole.header("content-disposition"), "attachment; filename=\"proj.zip\"");
    write("only_ignored/node_modules/a.js", "a");
    EXPECT_EQ(error_of(get("/api/projects/p1/download-zip?path=only_ignored")),
              "Folder is empty or contains only ignored files");
    EXPECT_EQ(error_of(get("/api/projects/p1/download-zip?path=src/main.rs")), "Path is not a directory");
    // Semicolons and quotes are dropped from the name, whereas a control character makes the whole
    // name fall back to "download".
    EXPECT_EQ(routes::files::attachment_disposition("a;b \"c\""), "attachment; filename=\"ab c.zip\"");
    EXPECT_EQ(routes::files::attachment_disposition("x\vy"), "attachment; filename=\"download.zip\"");
}

}  // namespace
}  // namespace kestrova::test
