/*
 * Runs one background thread per ProjectWatcher that turns file-system activity into messages for
 * publish_. The thread first tries native watching, whose events come in through on_events, are
 * classified and merged into pending_, and leave when their flush time is reached. On a network
 * drive, or when the native start fails, it compares top-level listings at a fixed interval
 * instead. mutex_ guards stopping_ and pending_, wake_ signals a change to either, and publish_ is
 * called with the mutex released.
 */
#include "watch/project_watcher.hpp"

#include <pthread.h>

#include "util/logger.hpp"
#include "watch/classify.hpp"
#include "watch/network_drive.hpp"
#include "watch/path_rules.hpp"
#include "watch/poll_scan.hpp"

namespace kestrova::watch {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Changes there are dropped anyway, so their insides are not worth a watch.
bool skip_top_level_dir(std::string_view rel) {
    // A slash means the folder lies deeper, and such a folder keeps its watch even when
    // is_ignored_path matches it.
    return is_ignored_path(rel) && rel.find('/') == std::string_view::npos;
}

}  // namespace

StartFailure describe_start_failure(const std::string& folder, const WatchError& error) {
    const std::string& text = error.text;
    if (error.kind == WatchError::Kind::create_failed) {
        return {"[file-watcher] Failed to create debouncer for " + folder + ": " + text,
                "Filesystem watch failed \u2014 using poll mode. Error: " + text};
    }
    // The kind does not tell a reached limit apart, so the text decides. inotify_add_watch fails
    // with ENOSPC, whose text is "No space left on device", when the user's watch limit is used
    // up; the disk need not be full.
    if (text.find("inotify") != std::string::npos || text.find("No space left on device") != std::string::npos) {
        return {"[file-watcher] inotify limit reached for " + folder + ": " + text,
                "Filesystem watch limit reached \u2014 using poll mode. Consider increasing "
                "fs.inotify.max_user_watches."};
    }
    return {"[file-watcher] Failed to watch " + folder + ": " + text, "Filesystem watch failed: " + text};
}

ProjectWatcher::ProjectWatcher(fs::path project_dir, Publish publish, ProjectWatcherOptions options)
    : project_dir_(std::move(project_dir)),
      publish_(std::move(publish)),
      options_(std::move(options)),
      pending_(options_.timing) {
    // Started in the body, when every member the thread reads has been initialised.
    thread_ = std::thread([this] { run(); });
    ::pthread_setname_np(thread_.native_handle(), "file-watch");
}

ProjectWatcher::~ProjectWatcher() { stop(); }

// Can be called again, as the destructor does after an explicit stop: the second call finds no
// joinable thread. It must not be called from publish_, which runs on the thread being joined.
void ProjectWatcher::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

template <typename Pred>
bool ProjectWatcher::wait_until_stopped_or(std::unique_lock<std::mutex>& lock, Clock::time_point until, Pred pred) {
    auto done = [&] { return stopping_ || pred(); };
    if (until == Clock::time_point::max()) {
        wake_.wait(lock, done);
    } else {
        wake_.wait_until(lock, until, done);
    }
    return stopping_;
}

void ProjectWatcher::run() {
    const std::string folder = project_dir_.string();
    if (is_network_drive(project_dir_)) {
        publish_(WatchWarning{"Project is on a network filesystem \u2014 using poll mode"});
        run_poll();
        return;
    }
    if (run_native()) return;
    logging::get("kestrova::watch")
        ->warn("[file-watcher] Native watcher failed \u2014 starting poll fallback for " + folder);
    run_poll();
}

void ProjectWatcher::on_events(std::vector<WatchEvent> events) {
    ChangeBatch batch = classify_events(events, project_dir_);
    if (batch.empty()) return;
    {
        std::lock_guard lock(mutex_);
        pending_.add(std::move(batch), Clock::now());
    }
    wake_.notify_all();
}

bool ProjectWatcher::run_native() {
    const std::string folder = project_dir_.string();
    WatchOptions watch_options;
    watch_options.tree.skip_dir = skip_top_level_dir;
    watch_options.quiet_time = options_.quiet_time;
    watch_options.check_interval = options_.check_interval;
    auto watcher = DebouncedWatcher::start(project_dir_, watch_options,
                                           [this](std::vector<WatchEvent> events) { on_events(std::move(events)); });
    if (!watcher) {
        auto failure = describe_start_failure(folder, watcher.error());
        logging::get("kestrova::watch")->warn(failure.log_line);
        publish_(WatchWarning{failure.warning});
        return false;
    }
    logging::get("kestrova::watch")->info("[file-watcher] Watching " + folder + " (recursive)");

    std::unique_lock lock(mutex_);
    while (true) {
        auto deadline = pending_.flush_at().value_or(Clock::time_point::max());
        // Wakes for a new or moved flush time as well as for a reached one. With nothing pending
        // the deadline is max(), so the first event's flush time differs from it and the loop goes
        // round to wait for the real one.
        bool stopped = wait_until_stopped_or(lock, deadline, [&] {
            return pending_.flush_at() && (*pending_.flush_at() != deadline || Clock::now() >= deadline);
        });
        if (stopped) break;
        if (pending_.flush_at() && Clock::now() >= *pending_.flush_at()) {
            auto batch = pending_.take();
            lock.unlock();
            if (batch) publish_(std::move(*batch));
            lock.lock();
        }
    }
    // Released first because a callback that is still running takes mutex_ in on_events. What it
    // adds to pending_ goes out below.
    lock.unlock();
    (*watcher)->stop();
    lock.lock();
    // What was still pending goes out before the end.
    if (!pending_.empty()) {
        auto batch = pending_.take();
        lock.unlock();
        if (batch && (!batch->changes.empty() || !batch->affected_dirs.empty())) publish_(std::move(*batch));
    }
    return true;
}

void ProjectWatcher::run_poll() {
    // Read once, so a changed setting does not affect a poll loop that is already running.
    const auto interval = poll_interval(options_.poll_interval_secs());
    auto snapshot = scan_root_entries(project_dir_);
    auto next_tick = Clock::now() + interval;
    std::unique_lock lock(mutex_);
    while (!wait_until_stopped_or(lock, next_tick, [] { return false; })) {
        if (Clock::now() < next_tick) continue;
        lock.unlock();
        auto listing = scan_root_entries(project_dir_);
        if (listing != snapshot) {
            snapshot = std::move(listing);
            publish_(root_reload_batch());
        }
        // Counted from the end of the scan, so a slow listing is still followed by a full pause.
        next_tick = Clock::now() + interval;
        lock.lock();
    }
}

}  // namespace kestrova::watch
