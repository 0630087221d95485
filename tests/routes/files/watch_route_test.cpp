/*
 * Reads the file-watch stream over HTTP from an app whose watcher manager has been given short
 * timings. A test passes a condition to `watch_until`, which collects events until the condition
 * holds and then hangs up. Tests that wait for file changes keep a `ProbeWriter` running
 * meanwhile, and afterwards compare the events or ask the manager how many watchers it holds. The
 * exact JSON text matters here, so events are kept in a type that preserves key order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "routes/projects/project_records.hpp"
#include "support/eventually.hpp"
#include "support/sse.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Watchers that settle quickly and are removed soon after their last stream.
watch::FileWatcherManager::Options fast_watchers() {
    watch::FileWatcherManager::Options options;
    options.idle_limit = 50ms;
    options.watcher.quiet_time = 50ms;
    options.watcher.check_interval = 10ms;
    options.watcher.timing = {.short_wait = 50ms, .long_wait = 100ms, .longest_wait = 200ms};
    // The braces make the literal a std::uint64_t, and with it the lambda's deduced return type.
    options.watcher.poll_interval_secs = [] { return std::uint64_t{1}; };
    return options;
}

// The JSON of each "data:" event received so far.
std::vector<ordered_json> data_events(const std::string& body) {
    std::vector<ordered_json> events;
    // Parsing an empty string throws, so messages without data have to be passed over first.
    for (const auto& message : sse_messages(body))
        if (!message.data.empty()) events.push_back(ordered_json::parse(message.data));
    return events;
}

// Keeps writing new files into a folder until stopped, so a stream that
// attached while the native watch was still starting sees one of them.
class ProbeWriter {
public:
    // The thread gets its own copy of the folder, since the parameter is gone once the constructor
    // returns.
    explicit ProbeWriter(fs::path folder) : thread_([this, folder] { run(folder); }) {}
    ~ProbeWriter() {
        {
            // The lock is released before join(), because run() needs the mutex to wake up and
            // leave its loop.
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void run(const fs::path& folder) {
        // Held while a file is written and given up only inside wait_for. The destructor can
        // therefore set the flag only during a pause, and the wait ends at once instead of lasting
        // the full 200ms.
        std::unique_lock lock(mutex_);
        for (int i = 0; !stopped_; ++i) {
            write_file(folder / ("probe" + std::to_string(i) + ".txt"), "abc");
            wake_.wait_for(lock, 200ms, [&] { return stopped_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_.
    bool stopped_ = false;
    // Declared last: the thread starts while members are being initialised and uses the three
    // above.
    std::thread thread_;
};

// Project "p" has a folder, while the folder of "gone" is never created, so watching it fails at
// once.
class WatchRoute : public ::testing::Test {
protected:
    // Reads the project's stream until `done` holds for the events so far.
    std::vector<ordered_json> watch_until(const std::string& project,
                                          const std::function<bool(const std::vector<ordered_json>&)>& done) {
        auto client = app_.client();
        std::string body;
        auto res = client.stream(HttpRequest{"GET", "/api/projects/" + project + "/files/watch", {}, std::nullopt},
                                 [&](const std::string& chunk) {
            // A chunk need not match one event, so the whole body is parsed again after each one.
            body += chunk;
            return !done(data_events(body));
        });
        // ASSERT_* needs a void function, so these only record a failure and the events are still
        // returned.
        EXPECT_EQ(res.status, 200u);
        EXPECT_EQ(res.header("content-type"), "text/event-stream");
        EXPECT_EQ(res.header("cache-control"), "no-cache");
        return data_events(body);
    }
    bool wait_for_no_watchers() {
        // A watcher outlives its last stream by the idle limit, so the count is polled, not read
        // once.
        return eventually([&] { return app_.state().file_watchers->watcher_count() == 0; });
    }

    TempDir work_;
    fs::path root_ = work_ / "proj";
    // The lambda runs during member initialisation and reads work_ and root_, so both must be
    // declared before app_.
    TestApp app_{{.document =
                      [this] {
        fs::create_directories(root_);
        auto doc = settings::default_settings();
        doc.projects = {project_record("p", root_.string()), project_record("gone", (work_ / "missing").string())};
        return doc;
                  }(),
                  .prepare =
                      [](AppState& state) {
        state.file_watchers = std::make_shared<watch::FileWatcherManager>(fast_watchers());
                  }}};
};

TEST_F(WatchRoute, CreatedFilesArriveAsEntriesChanged) {
    std::vector<ordered_json> events;
    {
        // The block ends the writer, and joins its thread, before the events are examined.
        ProbeWriter writer(root_);
        events = watch_until("p", [](const auto& seen) {
            for (const auto& e : seen)
                if (e["type"] == "entries_changed" && !e["data"]["changes"].empty()) return true;
            return false;
        });
    }
    ASSERT_FALSE(events.empty());
    const auto& event = events.back();
    std::vector<std::string> keys;
    for (const auto& [key, value] : event["data"].items()) keys.push_back(key);
    // ElementsAre also fixes the order of the keys.
    EXPECT_THAT(keys, ::testing::ElementsAre("changes", "affected_dirs", "modified_paths"));
    const auto& change = event["data"]["changes"][0];
    EXPECT_THAT(change["path"].get<std::string>(), ::testing::StartsWith("probe"));
    // Timing decides which probe file is seen first, so path and name are taken from the event.
    // They are equal, and parentDir is empty, because the files lie directly in the root; size 3
    // is the length of "abc".
    std::string expected = ordered_json({{"path", change["path"]},
                                         {"parentDir", ""},
                                         {"name", change["path"]},
                                         {"kind", "created"},
                                         {"isDir", false},
                                         {"size", 3}})
                               .dump();
    EXPECT_EQ(change.dump(), expected);
}

TEST_F(WatchRoute, AStreamThatEndsReleasesTheWatcher) {
    auto events = watch_until("gone", [](const auto& seen) { return !seen.empty(); });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(
        events[0].dump(),
        R"j({"type":"watch_warning","data":{"message":"Filesystem watch failed: No such file or directory (os error 2)"}})j");
    EXPECT_TRUE(wait_for_no_watchers()) << "the watcher outlived its only stream";
}

TEST_F(WatchRoute, TwoStreamsShareOneWatcher) {
    auto saw_creation = [](const auto& seen) {
        for (const auto& e : seen)
            if (e["type"] == "entries_changed" && !e["data"]["changes"].empty()) return true;
        return false;
    };
    // Updated by the callbacks of both streams, which run on different threads.
    std::atomic<std::size_t> most_watchers = 0;
    auto note_watchers = [&](const auto& seen) {
        // The explicit type is needed because std::max cannot deduce one from an atomic and a
        // plain size_t.
        most_watchers = std::max<std::size_t>(most_watchers, app_.state().file_watchers->watcher_count());
        return saw_creation(seen);
    };
    ProbeWriter writer(root_);
    std::vector<ordered_json> other;
    std::thread second([&] { other = watch_until("p", note_watchers); });
    auto mine = watch_until("p", note_watchers);
    // `other` is written by the second thread and may be read only after this.
    second.join();
    EXPECT_TRUE(saw_creation(mine));
    EXPECT_TRUE(saw_creation(other));
    EXPECT_EQ(most_watchers, 1u);
}

TEST_F(WatchRoute, AnUnknownProjectIsRefused) {
    auto res = app_.client().get("/api/projects/nope/files/watch");
    EXPECT_EQ(res.status, 404u);
    EXPECT_EQ(res.body, R"({"error":"Project not found"})");
    EXPECT_EQ(app_.state().file_watchers->watcher_count(), 0u);
}

}  // namespace
}  // namespace kestrova::test
