/*
 * Runs DebouncedWatcher on real folders with real inotify events. The watcher hands batches to a
 * callback, which pushes them into a collector, and the tests wait on that collector until the
 * expected events have been seen. Files made before start form the initial tree, while those made
 * after it should be reported. Some tests also count the inotify watches of the process to see
 * which folders are watched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "support/collector.hpp"
#include "support/temp_dir.hpp"
#include "watch/debounced_watcher.hpp"
#include "watch/inotify_support.hpp"

namespace kestrova::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Watched : public ::testing::Test {
protected:
    // Overwrites both timers whatever the caller passed, so tests choose only the tree options. It
    // returns void because ASSERT_TRUE needs that.
    void start(WatchOptions options = {}) {
        options.quiet_time = 100ms;
        options.check_interval = 25ms;
        auto started = DebouncedWatcher::start(root_, std::move(options), [this](std::vector<WatchEvent> batch) {
            for (auto& e : batch) events_.push(std::move(e));
        });
        ASSERT_TRUE(started) << started.error().text;
        watcher_ = std::move(*started);
    }
    // Waits until the given kind of event has named each of the paths.
    bool wait_for_paths(EventKind kind, const std::set<fs::path>& wanted) {
        // The set is rebuilt from everything collected so far, so the paths may arrive in any
        // order and spread over several batches. Both ends of a rename count as named.
        return events_.wait_for([&](const std::vector<WatchEvent>& seen) {
            std::set<fs::path> found;
            for (const auto& e : seen)
                if (e.kind == kind) found.insert(e.paths.begin(), e.paths.end());
            return std::ranges::all_of(wanted, [&](const fs::path& p) { return found.contains(p); });
        });
    }

    test::TempDir dir_;
    fs::path root_ = dir_.path();
    kestrova::test::Collector<WatchEvent> events_;
    // Declared last so that it is destroyed first: its callback pushes into events_, which must
    // still exist then.
    std::unique_ptr<DebouncedWatcher> watcher_;
};

TEST_F(Watched, ABurstOfAThousandCreationsLosesNothing) {
    start();
    std::set<fs::path> made;
    for (int i = 0; i < 1000; ++i) {
        fs::path file = root_ / ("f" + std::to_string(i));
        std::ofstream(file) << i;
        made.insert(file);
    }
    EXPECT_TRUE(wait_for_paths(EventKind::create, made));
}

TEST_F(Watched, FoldersMadeQuicklyAreWatchedAndTheirContentsReported) {
    start();
    // An inotify watch covers one folder, not the tree below it. b and c may therefore exist
    // before a has its watch, and they must still be reported as created.
    fs::create_directories(root_ / "a" / "b" / "c");
    test::write_file(dir_.path() / "a/b/c/deep.txt", "x");
    ASSERT_TRUE(
        wait_for_paths(EventKind::create, {root_ / "a", root_ / "a/b", root_ / "a/b/c", root_ / "a/b/c/deep.txt"}));
    // Written only after the first contents were reported, so this shows that c itself is now
    // being watched.
    test::write_file(dir_.path() / "a/b/c/later.txt", "y");
    EXPECT_TRUE(wait_for_paths(EventKind::create, {root_ / "a/b/c/later.txt"}));
}

TEST_F(Watched, MovesArriveAsPairsAndMovedFoldersKeepTheirWatches) {
    test::write_file(dir_.path() / "old.txt", "x");
    fs::create_directories(root_ / "dir1" / "inner");
    start();
    fs::rename(root_ / "old.txt", root_ / "new.txt");
    fs::rename(root_ / "dir1", root_ / "dir2");
    ASSERT_TRUE(events_.wait_for([&](const auto& seen) {
        // Counts full pairs with the old path first. Exactly two are wanted, so a pair reported
        // twice would not pass.
        int pairs = 0;
        for (const auto& e : seen) {
            if (e.kind != EventKind::rename || e.paths.size() != 2) continue;
            pairs += (e.paths[0] == root_ / "old.txt" && e.paths[1] == root_ / "new.txt");
            pairs += (e.paths[0] == root_ / "dir1" && e.paths[1] == root_ / "dir2");
        }
        return pairs == 2;
    }));
    // The watch on inner was set while its parent was still dir1, so this event must carry the new
    // path and not the old one.
    test::write_file(dir_.path() / "dir2/inner/file", "x");
    EXPECT_TRUE(wait_for_paths(EventKind::create, {root_ / "dir2/inner/file"}));
}

TEST_F(Watched, MovesInAndOutOfTheTreeAreSingleEnded) {
    // Both temporary folders have to be on one filesystem, because rename cannot move a file
    // between two.
    test::TempDir outside;
    test::write_file(outside.path() / "incoming.txt", "x");
    test::write_file(dir_.path() / "leaving.txt", "x");
    start();
    fs::rename(outside / "incoming.txt", root_ / "incoming.txt");
    fs::rename(root_ / "leaving.txt", outside / "leaving.txt");
    // One end of each move lies outside the watched tree, so no pair can be formed. The inside
    // path alone must still arrive as a rename.
    EXPECT_TRUE(wait_for_paths(EventKind::rename, {root_ / "incoming.txt", root_ / "leaving.txt"}));
}

TEST_F(Watched, SkippedFoldersAreNotWatchedAndStopEndsEveryWatch) {
    fs::create_directories(root_ / "node_modules" / "pkg");
    fs::create_directories(root_ / "src" / "app");
    // The count covers the whole process, so it is read before the start and only differences are
    // compared.
    auto before = test_support::inotify_watch_count();
    WatchOptions options;
    options.tree.skip_dir = [](std::string_view rel) { return rel == "node_modules"; };
    start(std::move(options));
    // root, src and src/app; node_modules itself shows up through the root's watch
    EXPECT_EQ(test_support::inotify_watch_count(), before + 3);
    test::write_file(dir_.path() / "node_modules/pkg/index.js", "x");
    test::write_file(dir_.path() / "src/app/main.ts", "x");
    // main.ts is written after index.js, so once it has arrived an event for index.js would be due
    // too. Without this wait the check below could pass merely by being early.
    ASSERT_TRUE(wait_for_paths(EventKind::create, {root_ / "src/app/main.ts"}));
    for (const auto& e : events_.items()) EXPECT_NE(e.paths.front(), root_ / "node_modules/pkg/index.js");
    watcher_->stop();
    // Read without polling, so stop must have released the watches by the time it returns.
    EXPECT_EQ(test_support::inotify_watch_count(), before);
}

TEST_F(Watched, ChosenFoldersWithoutRecursion) {
    fs::create_directories(root_ / "repo" / "refs" / "heads");
    fs::create_directories(root_ / "other");
    WatchOptions options;
    options.tree.recursive = false;
    // repo/refs lies between the two listed folders but is not listed itself, so a file placed
    // directly in it must go unreported.
    options.tree.subfolders = {"repo", "repo/refs/heads"};
    start(std::move(options));
    test::write_file(root_ / "other/ignored", "x");
    test::write_file(root_ / "repo/refs/skipped", "x");
    test::write_file(root_ / "repo/HEAD", "x");
    test::write_file(root_ / "repo/refs/heads/main", "x");
    // The two wanted files are written last, which gives the unwanted ones time to show up before
    // the loop looks for them.
    ASSERT_TRUE(wait_for_paths(EventKind::create, {root_ / "repo/HEAD", root_ / "repo/refs/heads/main"}));
    for (const auto& e : events_.items()) {
        EXPECT_NE(e.paths.front(), root_ / "other/ignored");
        EXPECT_NE(e.paths.front(), root_ / "repo/refs/skipped");
    }
}

TEST(DebouncedWatcherOverflow, LostEventsBecomeARescanOfTheRoot) {
    test::TempDir dir;
    // The callback captures these by reference, so they are declared before the watcher and
    // outlive it.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    kestrova::test::Collector<WatchEvent> events;
    WatchOptions options;
    options.quiet_time = 50ms;
    options.check_interval = 20ms;
    // The first batch holds the watcher's thread, so the kernel queue fills up.
    auto watcher = DebouncedWatcher::start(dir.path(), options, [&](std::vector<WatchEvent> batch) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives up the mutex, so the test can set the flag. Once released is true, later
        // batches pass straight through.
        changed.wait(lock, [&] { return released; });
        for (auto& e : batch) events.push(std::move(e));
    });
    ASSERT_TRUE(watcher);
    test::write_file(dir / "first", "x");
    // Stays in force if the file below cannot be opened, since the failed read then leaves the
    // variable untouched.
    std::size_t limit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    {
        std::unique_lock lock(mutex);
        // The flood may begin only when the callback is blocked. Otherwise the watcher could empty
        // the queue as fast as it fills.
        changed.wait(lock, [&] { return entered; });
    }
    // Each new file raises at least one event, so 100 more files than the queue holds make it
    // overflow: 16484 files for a limit of 16384.
    for (std::size_t i = 0; i < limit + 100; ++i) test::write_file(dir / ("f" + std::to_string(i)), "");
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the callback cannot miss the change between testing the flag and
        // going to sleep.
        released = true;
    }
    changed.notify_all();
    EXPECT_TRUE(events.wait_for([&](const auto& seen) {
        return std::ranges::any_of(
            seen, [&](const WatchEvent& e) { return e.kind == EventKind::rescan && e.paths.front() == dir.path(); });
    }));
}

TEST(DebouncedWatcherStart, AMissingFolderCannotBeWatched) {
    auto started = DebouncedWatcher::start("/no/such/folder", {}, [](std::vector<WatchEvent>) {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, WatchError::Kind::watch_failed);
    // The exact text matters beyond this test: the manager's warning to a stream ends with the
    // same words.
    EXPECT_EQ(started.error().text, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kestrova::watch
