/*
 * Tests FileWatcherManager from subscription to message: streams subscribe to a project path,
 * share one watcher and read the changes from their own receivers. The files and inotify watches
 * are real, and a watch starts in the background, so most tests first write probe files until one
 * is reported. The watcher's lifetime is followed through the manager's own count and the inotify
 * watches of the process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "watch/file_watcher_manager.hpp"
#include "watch/inotify_support.hpp"

namespace kestrova::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

// Takes messages until one reports a created entry `name`.
bool receive_created(FileWatcherManager::Receiver& receiver, const std::string& name, std::chrono::seconds limit) {
    bool seen = false;
    eventually(
        [&] {
        // Empties the queue on each try and goes on after a match. Everything taken is gone, so a
        // later call cannot find a file that was reported in these messages.
        while (auto message = receiver.try_recv()) {
            // Warnings and batches about other files are passed over.
            if (auto* batch = std::get_if<ChangeBatch>(&*message))
                for (const auto& c : batch->changes) seen = seen || (c.path == name && c.kind == ChangeKind::created);
        }
        return seen;
        },
        limit);
    return seen;
}

// Shortens all the delays but leaves the idle limit to the caller: 200ms to see a watcher end, 1h
// to keep that from happening during a test.
FileWatcherManager::Options fast(std::chrono::milliseconds idle_limit) {
    FileWatcherManager::Options options;
    options.idle_limit = idle_limit;
    options.watcher.quiet_time = 50ms;
    options.watcher.check_interval = 20ms;
    options.watcher.timing = {.short_wait = 50ms, .long_wait = 100ms, .longest_wait = 200ms};
    return options;
}

class Manager : public ::testing::Test {
protected:
    // The watch starts on its own thread: touch files until one is reported.
    void wait_until_watching(FileWatcherManager::Receiver& receiver) {
        // Each probe gets one second, so this gives up after about a minute. A new name is needed
        // each time because only a creation counts, and writing to an existing file is not one.
        for (int i = 0; i < 60; ++i) {
            std::string name = "probe" + std::to_string(probes_++);
            test::write_file(dir_ / name, "x");
            if (receive_created(receiver, name, 1s)) return;
        }
        FAIL() << "the watch never reported anything";
    }

    test::TempDir dir_;
    std::string project_ = dir_.path().string();
    // Kept across calls, so that a second wait in the same test does not reuse a name.
    int probes_ = 0;
};

TEST_F(Manager, EveryStreamOfAProjectGetsTheSameChanges) {
    FileWatcherManager manager(fast(1h));
    auto first = manager.subscribe(project_);
    auto second = manager.subscribe(project_);
    EXPECT_EQ(manager.watcher_count(), 1u);
    wait_until_watching(first.receiver());
    test::write_file(dir_ / "shared.txt", "x");
    EXPECT_TRUE(receive_created(first.receiver(), "shared.txt", 60s));
    // The second receiver was never read while probing. Its queue may still hold the probe files,
    // which receive_created skips.
    EXPECT_TRUE(receive_created(second.receiver(), "shared.txt", 60s));
}

TEST_F(Manager, TheLastStreamLeavingEndsTheWatchAfterTheIdleLimit) {
    auto baseline = test_support::inotify_watch_count();
    FileWatcherManager manager(fast(200ms));
    {
        auto subscription = manager.subscribe(project_);
        wait_until_watching(subscription.receiver());
        EXPECT_GT(test_support::inotify_watch_count(), baseline);
    }
    // Both are polled together, since the manager must forget the watcher and the kernel watches
    // must be gone as well.
    EXPECT_TRUE(
        eventually([&] { return manager.watcher_count() == 0 && test_support::inotify_watch_count() == baseline; }));

    // A later stream gets a fresh watcher.
    auto again = manager.subscribe(project_);
    wait_until_watching(again.receiver());
}

TEST_F(Manager, AStreamThatComesBackInTimeKeepsTheWatcher) {
    FileWatcherManager manager(fast(1h));
    // Held in an optional so that reset can end it before the second stream begins, leaving a
    // moment with no stream at all.
    std::optional<FileWatcherManager::Subscription> first(manager.subscribe(project_));
    wait_until_watching(first->receiver());
    auto watches = test_support::inotify_watch_count();
    first.reset();
    auto second = manager.subscribe(project_);
    EXPECT_EQ(manager.watcher_count(), 1u);
    // An unchanged count straight after subscribing shows that the old watches were kept.
    EXPECT_EQ(test_support::inotify_watch_count(), watches);
    test::write_file(dir_ / "after.txt", "x");
    EXPECT_TRUE(receive_created(second.receiver(), "after.txt", 60s));
}

TEST_F(Manager, AWatcherThatCannotStartWarnsItsFirstStream) {
    FileWatcherManager manager(fast(1h));
    // The subscription itself succeeds even though the folder is missing. The failure arrives
    // later as a message.
    auto subscription = manager.subscribe((dir_ / "missing").string());
    std::optional<FileWatchMessage> first;
    ASSERT_TRUE(eventually([&] {
        if (auto message = subscription.receiver().try_recv()) first = *message;
        return first.has_value();
    }));
    // get_if gives null if the first message was a batch, so the next check also proves that the
    // warning came first.
    auto* warning = std::get_if<WatchWarning>(&*first);
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->message, "Filesystem watch failed: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kestrova::watch
