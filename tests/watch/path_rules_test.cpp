/*
 * Pins down the small rules the project watcher is built on: which paths are ignored, how changed
 * folders are merged, how paths become relative text, which drives count as network drives, and
 * what is logged, warned about and sent as JSON. The last test covers the listing and interval of
 * poll mode. Apart from the two tests that make a temporary folder, the cases are plain calls with
 * fixed input and need no running watcher.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "watch/file_change.hpp"
#include "watch/network_drive.hpp"
#include "watch/path_rules.hpp"
#include "watch/poll_scan.hpp"
#include "watch/project_watcher.hpp"

namespace kestrova::watch {
namespace {

using ::testing::ElementsAre;

TEST(PathRules, IgnoredFoldersCountAtTheTopOnly) {
    // The whole first path component has to match, so "target" is ignored but "targets" below is
    // not, and neither is a ".git" deeper down.
    for (auto rel : {".git", ".git/config", "node_modules/x/y", "target"}) EXPECT_TRUE(is_ignored_path(rel)) << rel;
    for (auto rel : {".github", "targets", "src/.git", "src/target/x", "", "node_modules2"})
        EXPECT_FALSE(is_ignored_path(rel)) << rel;
}

TEST(PathRules, CollapseKeepsTheOutermostFolders) {
    // The empty string is the root, which contains every other folder, so one "" swallows the
    // whole list.
    EXPECT_THAT(collapse_dirs({"b", "a/c", "a", "", "a"}), ElementsAre(""));
    EXPECT_THAT(collapse_dirs({"b", "a/c", "a", "a"}), ElementsAre("a", "b"));
    EXPECT_THAT(collapse_dirs({"src/a/b", "src/a"}), ElementsAre("src/a"));
    // "src/app" falls under "src", but "srcx" merely shares its letters. The comparison has to
    // stop at a slash.
    EXPECT_THAT(collapse_dirs({"src", "src/app", "srcx"}), ElementsAre("src", "srcx"));
}

TEST(PathRules, RelativeTextUnderTheRootOnly) {
    EXPECT_EQ(relative_text("/p/a/b", "/p"), "a/b");
    EXPECT_EQ(relative_text("/p", "/p"), "");
    // A trailing slash on the root itself still gives the empty relative path, not a missing one.
    EXPECT_EQ(relative_text("/p/", "/p"), "");
    EXPECT_EQ(relative_text("/px/a", "/p"), std::nullopt);
    // The lone byte E9 is not valid UTF-8. It becomes U+FFFD so that the text can go into JSON,
    // which nlohmann refuses to dump with broken UTF-8.
    EXPECT_EQ(relative_text("/p/caf\xE9", "/p"), "caf\uFFFD");
}

TEST(NetworkDrive, FileSystemTypes) {
    EXPECT_TRUE(is_network_fs_type(0x6969));
    // This literal does not fit a 32-bit int and is therefore unsigned; the cast states the
    // conversion to long openly.
    EXPECT_TRUE(is_network_fs_type(static_cast<long>(0xFF534D42)));
    EXPECT_TRUE(is_network_fs_type(0x65735546));
    EXPECT_FALSE(is_network_fs_type(0xEF53));      // ext4
    EXPECT_FALSE(is_network_fs_type(0x01021994));  // tmpfs
    test::TempDir dir;
    EXPECT_FALSE(is_network_drive(dir.path()));
    // A folder that cannot be looked up counts as local, not as an error.
    EXPECT_FALSE(is_network_drive("/no/such/folder"));
}

TEST(StartFailure, TextsForEachKindOfFailure) {
    auto create = describe_start_failure("/p", {WatchError::Kind::create_failed, "Too many open files (os error 24)"});
    EXPECT_EQ(create.log_line, "[file-watcher] Failed to create debouncer for /p: Too many open files (os error 24)");
    EXPECT_EQ(create.warning,
              "Filesystem watch failed \u2014 using poll mode. Error: Too many open files (os error 24)");
    // This failure and the next share one kind and differ only in their text, yet only this one
    // gets the advice about the limit.
    auto limit = describe_start_failure(
        "/p", {WatchError::Kind::watch_failed, "inotify watch limit reached: No space left on device (os error 28)"});
    EXPECT_EQ(
        limit.log_line,
        "[file-watcher] inotify limit reached for /p: inotify watch limit reached: No space left on device (os error 28)");
    EXPECT_EQ(
        limit.warning,
        "Filesystem watch limit reached \u2014 using poll mode. Consider increasing fs.inotify.max_user_watches.");
    auto other = describe_start_failure("/p",
                                        {WatchError::Kind::watch_failed, "No such file or directory (os error 2)"});
    EXPECT_EQ(other.log_line, "[file-watcher] Failed to watch /p: No such file or directory (os error 2)");
    EXPECT_EQ(other.warning, "Filesystem watch failed: No such file or directory (os error 2)");
}

TEST(FileWatchMessage, JsonForms) {
    FileWatchMessage warning = WatchWarning{"Project is on a network filesystem \u2014 using poll mode"};
    EXPECT_EQ(
        to_json(warning).dump(),
        "{\"type\":\"watch_warning\",\"data\":{\"message\":\"Project is on a network filesystem \u2014 using poll mode\"}}");
    // A reload names no single change; the "" in affected_dirs stands for the root.
    FileWatchMessage reload = root_reload_batch();
    EXPECT_EQ(to_json(reload).dump(),
              R"({"type":"entries_changed","data":{"changes":[],"affected_dirs":[""],"modified_paths":[]}})");
    ChangeBatch batch;
    // A size of 0 must still be written, as must the false hasChildren below: a set value differs
    // from an absent one.
    batch.changes.push_back({.path = "src/a.ts", .parentDir = "src", .name = "a.ts", .size = 0});
    batch.changes.push_back({.path = "lib", .name = "lib", .isDir = true, .hasChildren = false});
    batch.changes.push_back({.path = "gone", .name = "gone", .kind = ChangeKind::deleted});
    EXPECT_EQ(to_json(FileWatchMessage{batch})["data"]["changes"].dump(),
              R"([{"path":"src/a.ts","parentDir":"src","name":"a.ts","kind":"created","isDir":false,"size":0},)"
              R"({"path":"lib","parentDir":"","name":"lib","kind":"created","isDir":true,"hasChildren":false},)"
              R"({"path":"gone","parentDir":"","name":"gone","kind":"deleted","isDir":false}])");
}

TEST(PollScan, ListsTopLevelEntriesAndTheInterval) {
    test::TempDir dir;
    test::write_file(dir.path() / "file.txt", "x");
    std::filesystem::create_directory(dir / "folder");
    // A link to a folder is listed, but is_dir stays false for it, so three entries hold just one
    // folder.
    std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
    auto entries = scan_root_entries(dir.path());
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& e : entries) {
        EXPECT_EQ(e.is_dir, e.entry_name == "folder") << e.entry_name;
        EXPECT_GT(e.modified_secs, 0u);
    }
    EXPECT_TRUE(scan_root_entries(dir / "missing").empty());
    // The interval is kept within 1 and 30 seconds: 0 becomes 1, 5 stays, 45 becomes 30.
    EXPECT_EQ(poll_interval(0).count(), 1);
    EXPECT_EQ(poll_interval(5).count(), 5);
    EXPECT_EQ(poll_interval(45).count(), 30);
}

}  // namespace
}  // namespace kestrova::watch
