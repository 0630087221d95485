#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "watch/debounced_watcher.hpp"
#include "watch/file_change.hpp"
#include "watch/pending_changes.hpp"

namespace kestrova::watch {

struct ProjectWatcherOptions {
    // Seconds between top-level listings in poll mode (the setting, before clamping).
    std::function<std::uint64_t()> poll_interval_secs = [] { return std::uint64_t{5}; };
    PendingChanges::Timing timing{};
    std::chrono::milliseconds quiet_time{300};
    std::chrono::milliseconds check_interval{75};
};

// What a failed native start writes to standard error and tells subscribers.
struct StartFailure {
    std::string log_line;
    std::string warning;
};
StartFailure describe_start_failure(const std::string& folder, const WatchError& error);

// The file watcher of one project folder: natively through inotify (changes
// classified and merged into batches), or by polling the top-level listing on
// network file systems and when the native watch cannot start. Messages go to
// `publish`, which must not block. Runs from construction until `stop`.
class ProjectWatcher {
public:
    using Publish = std::function<void(FileWatchMessage)>;

    ProjectWatcher(std::filesystem::path project_dir, Publish publish, ProjectWatcherOptions options = {});
    ~ProjectWatcher();
    ProjectWatcher(const ProjectWatcher&) = delete;
    ProjectWatcher& operator=(const ProjectWatcher&) = delete;

    // Ends every thread and watch of this project; pending changes are sent first.
    void stop();

private:
    void run();
    bool run_native();  // false when the native watch could not start
    void run_poll();
    void on_events(std::vector<WatchEvent> events);
    template <typename Pred>
    bool wait_until_stopped_or(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until,
                               Pred pred);

    std::filesystem::path project_dir_;
    Publish publish_;
    ProjectWatcherOptions options_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    PendingChanges pending_;
    std::thread thread_;
};

}  // namespace kestrova::watch
