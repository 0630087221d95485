/*
 * Checks how classify_events turns hand-built watch events into a batch of created and deleted
 * entries, modified paths and affected folders. Each test first puts files into a fresh temporary
 * folder, then classifies events against that folder as the root. No watcher runs, so the events
 * and the state of the disk are both settled before the call. Whether an entry comes out as
 * created or deleted depends on the disk, not on the kind of event.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "watch/classify.hpp"

namespace kestrova::watch {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class Classify : public ::testing::Test {
protected:
    // An empty string stands for the root itself. It skips the join because root_ / "" would end
    // in a slash and no longer compare equal to root_.
    WatchEvent ev(EventKind kind, std::initializer_list<const char*> rels) {
        WatchEvent e{kind, {}};
        for (auto rel : rels) e.paths.push_back(std::string(rel).empty() ? root_ : root_ / rel);
        return e;
    }
    // Keeps the batch's own order, so an ElementsAre on the result checks the sorting as well as
    // the content.
    std::vector<std::string> paths(const ChangeBatch& batch) {
        std::vector<std::string> out;
        for (const auto& c : batch.changes) out.push_back(c.path + (c.kind == ChangeKind::created ? "+" : "-"));
        return out;
    }

    test::TempDir dir_;
    // Initialised from dir_, so it has to be declared after it.
    fs::path root_ = dir_.path();
};

TEST_F(Classify, ARenameIsADeletionAndACreationInByteOrder) {
    test::write_file(dir_.path() / "src/new.ts", "12345");
    auto batch = classify_events({ev(EventKind::rename, {"src/old.ts", "src/new.ts"})}, root_);
    // Only new.ts exists on disk, so old.ts is the deletion. The event names old.ts first, but "n"
    // sorts before "o".
    EXPECT_THAT(paths(batch), ElementsAre("src/new.ts+", "src/old.ts-"));
    const auto& created = batch.changes[0];
    EXPECT_EQ(created.parentDir, "src");
    EXPECT_EQ(created.name, "new.ts");
    EXPECT_EQ(created.size, 5u);
    EXPECT_FALSE(created.hasChildren);
    EXPECT_FALSE(batch.changes[1].isDir);
    EXPECT_FALSE(batch.changes[1].size);
}

TEST_F(Classify, DataChangesAreModificationsOnlyAndMetadataIsSkipped) {
    test::write_file(dir_.path() / "a.txt", "x");
    auto batch = classify_events({ev(EventKind::modify_data, {"a.txt"}), ev(EventKind::modify_data, {"a.txt"}),
                                  ev(EventKind::modify_metadata, {"b.txt"})},
                                 root_);
    EXPECT_TRUE(batch.changes.empty());
    // Two events for a.txt leave one path, and the metadata event for b.txt leaves none.
    EXPECT_THAT(batch.modified_paths, ElementsAre("a.txt"));
}

TEST_F(Classify, DeletedAndRecreatedIsOneCreatedEntry) {
    test::write_file(dir_.path() / "f", "");
    auto batch = classify_events({ev(EventKind::remove, {"f"}), ev(EventKind::create, {"f"})}, root_);
    EXPECT_THAT(paths(batch), ElementsAre("f+"));
    // An empty file has the size 0, which differs from the missing size of a deleted entry or a
    // folder.
    EXPECT_EQ(batch.changes[0].size, 0u);
}

TEST_F(Classify, FoldersReportWhetherTheyHoldAnythingWorthShowing) {
    fs::create_directories(root_ / "only-hidden" / ".git");
    // Both subfolders are really there, yet neither counts as a child worth showing. In the other
    // folder a single empty file is enough.
    fs::create_directories(root_ / "only-hidden" / "node_modules");
    test::write_file(dir_.path() / "with-file/empty", "");
    auto batch = classify_events({ev(EventKind::create, {"only-hidden"}), ev(EventKind::create, {"with-file"})}, root_);
    ASSERT_EQ(batch.changes.size(), 2u);
    EXPECT_EQ(batch.changes[0].hasChildren, false);
    EXPECT_EQ(batch.changes[1].hasChildren, true);
    EXPECT_TRUE(batch.changes[1].isDir);
    EXPECT_FALSE(batch.changes[1].size);
}

TEST_F(Classify, IgnoredFoldersAndTheProjectIgnoreFile) {
    test::write_file(dir_.path() / ".gitignore", "dist\n*.log\n");
    auto batch = classify_events(
        {ev(EventKind::create, {"node_modules/pkg"}), ev(EventKind::create, {"packages/a/node_modules/pkg"}),
         ev(EventKind::create, {"dist/app.js"}), ev(EventKind::create, {"x.log"}),
         ev(EventKind::create, {"src/target/out"}), ev(EventKind::modify_data, {".git/index"})},
        root_);
    // node_modules is dropped at the root but kept under packages/a, while dist/app.js and x.log
    // fall to the .gitignore patterns. The two kept paths were never made on disk, so they come
    // out as deletions although their events say create.
    EXPECT_THAT(paths(batch), ElementsAre("packages/a/node_modules/pkg-", "src/target/out-"));
    EXPECT_TRUE(batch.modified_paths.empty());
}

TEST_F(Classify, IgnoreFileChangesMarkTheirFolder) {
    auto nested = classify_events(
        {ev(EventKind::modify_metadata, {"packages/web/.gitignore"}), ev(EventKind::modify_data, {"src/.gitignore"})},
        root_);
    // For an ignore file even a metadata event counts, unlike for the plain file b.txt above.
    EXPECT_THAT(nested.affected_dirs, ElementsAre("packages/web", "src"));
    auto top = classify_events(
        {ev(EventKind::modify_data, {".gitignore"}), ev(EventKind::modify_data, {"src/.gitignore"})}, root_);
    // The empty string is the root. It already covers src, so src is not listed beside it.
    EXPECT_THAT(top.affected_dirs, ElementsAre(""));
    auto hidden = classify_events({ev(EventKind::modify_data, {"node_modules/x/.gitignore"})}, root_);
    EXPECT_TRUE(hidden.affected_dirs.empty());
}

TEST_F(Classify, TheProjectFolderItselfAndPathsOutsideIt) {
    auto own = classify_events({ev(EventKind::remove, {""}), ev(EventKind::modify_data, {""})}, root_);
    // Relative to itself the root is the empty path, and its two events collapse into one entry.
    EXPECT_THAT(own.affected_dirs, ElementsAre(""));
    auto metadata_only = classify_events({ev(EventKind::modify_metadata, {""})}, root_);
    EXPECT_TRUE(metadata_only.empty());
    auto outside = classify_events({WatchEvent{EventKind::create, {root_.parent_path() / "elsewhere"}}}, root_);
    EXPECT_TRUE(outside.empty());
    auto rescan = classify_events({WatchEvent{EventKind::rescan, {root_}}}, root_);
    EXPECT_THAT(rescan.affected_dirs, ElementsAre(""));
}

}  // namespace
}  // namespace kestrova::watch
