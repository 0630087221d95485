/*
 * Runs a real ProjectWatcher on a temporary folder and checks the messages it hands out. The
 * watcher's callback pushes each message into a collector, and the tests block on that collector
 * until the messages so far satisfy a condition. Since the watch begins at a moment the tests
 * cannot see, they first write probe files until one is reported. One test starts on a missing
 * folder to reach poll mode, and another only stops the watcher.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/collector.hpp"
#include "support/temp_dir.hpp"
#include "watch/project_watcher.hpp"

namespace kestrova::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Short waits keep the tests quick; the poll interval is a callback, here fixed at the one second
// that poll_interval allows at least.
ProjectWatcherOptions fast_options() {
    ProjectWatcherOptions options;
    options.quiet_time = 100ms;
    options.check_interval = 25ms;
    options.timing = {.short_wait = 100ms, .long_wait = 200ms, .longest_wait = 400ms};
    options.poll_interval_secs = [] { return std::uint64_t{1}; };
    return options;
}

class ProjectWatch : public ::testing::Test {
protected:
    void start(const fs::path& folder) {
        watcher_ = std::make_unique<ProjectWatcher>(
            folder, [this](FileWatchMessage m) { messages_.push(std::move(m)); }, fast_options());
    }
    // Waits until the merged batches hold a record for each path.
    bool wait_for_changes(std::set<std::string> wanted, std::chrono::seconds limit = 60s) {
        // The condition looks at everything received since the start, so records may arrive in any
        // order and spread over several batches.
        return messages_.wait_for(
            [&](const auto& seen) {
            std::set<std::string> found;
            // Each record becomes its path plus a sign: a created "a.txt" is "a.txt+", any other
            // kind "a.txt-".
            for (const auto& m : seen)
                if (auto* batch = std::get_if<ChangeBatch>(&m))
                    for (const auto& c : batch->changes)
                        found.insert(c.path + (c.kind == ChangeKind::created ? "+" : "-"));
            // std::ranges::includes needs both ranges sorted, which std::set guarantees.
            return std::ranges::includes(found, wanted);
            },
            limit);
    }
    // The watch starts on the watcher's own thread: touch files until one is seen.
    void wait_until_watching() {
        for (int i = 0; i < 60; ++i) {
            // Each round uses a new name, because a file written before the watch began may never
            // be reported.
            std::string name = "probe" + std::to_string(i);
            test::write_file(dir_.path() / name, "x");
            if (wait_for_changes({name + "+"}, 1s)) return;
        }
        FAIL() << "the watch never reported anything";
    }
    bool wait_for_affected(const std::string& dir, std::chrono::seconds limit = 60s) {
        return messages_.wait_for(
            [&](const auto& seen) {
            for (const auto& m : seen)
                if (auto* batch = std::get_if<ChangeBatch>(&m))
                    if (std::ranges::find(batch->affected_dirs, dir) != batch->affected_dirs.end()) return true;
            return false;
            },
            limit);
    }

    test::TempDir dir_;
    fs::path root_ = dir_.path();
    kestrova::test::Collector<FileWatchMessage> messages_;
    // Declared last and so destroyed first: the watcher's callback uses messages_, and its folder
    // belongs to dir_.
    std::unique_ptr<ProjectWatcher> watcher_;
};

TEST_F(ProjectWatch, ReportsCreationsRenamesAndIgnoreFileEdits) {
    test::write_file(dir_.path() / "keep.txt", "x");
    test::write_file(dir_.path() / ".gitignore", "*.log\n");
    start(root_);
    wait_until_watching();
    // A rename is expected as two records, a deletion of the old name and a creation of the new
    // one.
    fs::rename(root_ / "keep.txt", root_ / "kept.txt");
    test::write_file(dir_.path() / "noise.log", "x");
    test::write_file(dir_.path() / "node_modules/x.js", "x");
    ASSERT_TRUE(wait_for_changes({"keep.txt-", "kept.txt+"}));
    std::ofstream(root_ / ".gitignore", std::ios::app) << "dist\n";
    ASSERT_TRUE(wait_for_affected(""));
    // The ignored files were written before the waits above, so their records would have had time
    // to show up here.
    for (const auto& m : messages_.items()) {
        if (auto* batch = std::get_if<ChangeBatch>(&m)) {
            for (const auto& c : batch->changes) {
                EXPECT_NE(c.path, "noise.log");
                EXPECT_FALSE(c.path.starts_with("node_modules"));
            }
        }
    }
}

TEST_F(ProjectWatch, AFolderThatCannotBeWatchedFallsBackToPolling) {
    fs::path later = root_ / "later";
    // The folder does not exist yet, so setting up the watch fails and the first message must be
    // the warning.
    start(later);
    ASSERT_TRUE(messages_.wait_for([](const auto& seen) { return !seen.empty(); }));
    auto first = messages_.items().front();
    auto* warning = std::get_if<WatchWarning>(&first);
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->message, "Filesystem watch failed: No such file or directory (os error 2)");
    // Poll mode notices the folder's top level changing. Its first listing is
    // taken at a moment the test cannot see, so keep adding entries.
    fs::create_directory(later);
    bool reloaded = false;
    for (int i = 0; i < 20 && !reloaded; ++i) {
        test::write_file(dir_.path() / ("later/new" + std::to_string(i)), "x");
        reloaded = wait_for_affected("", 3s);
    }
    EXPECT_TRUE(reloaded);
}

TEST_F(ProjectWatch, StopEndsTheThreads) {
    start(root_);
    watcher_->stop();
    // A second stop, and then destruction after it, must neither hang nor crash; reaching the end
    // is the whole check.
    watcher_->stop();
    watcher_.reset();
    SUCCEED();
}

}  // namespace
}  // namespace kestrova::watch
