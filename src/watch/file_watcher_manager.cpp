/*
 * Shares one project watcher among all subscribers of the same path and retires it after a spell
 * without any. Subscribing and dropping a Subscription adjust a count per path under one mutex;
 * the drop to zero sets a deadline, which a background thread sleeps towards. Watchers are taken
 * out of the map under the lock but stopped outside it. The state is held by shared_ptr, so
 * subscriptions may outlive the manager.
 */
#include "watch/file_watcher_manager.hpp"

#include <pthread.h>

#include <vector>

namespace kestrova::watch {

using Clock = std::chrono::steady_clock;

struct FileWatcherManager::State {
    struct Entry {
        explicit Entry(std::size_t capacity) : tx(capacity) {}
        util::Broadcast<FileWatchMessage> tx;
        std::size_t subscribers = 0;
        // Set when the count falls to zero and cleared by the next subscriber, so an entry with a
        // deadline is one in its grace period.
        std::optional<Clock::time_point> idle_deadline;
        std::unique_ptr<ProjectWatcher> watcher;
    };

    explicit State(Options options) : options(std::move(options)) {}

    void unsubscribe(const std::string& path);
    void run_idle_removal();

    Options options;
    mutable std::mutex mutex;
    // Signalled when a deadline is set or stopping begins, the two events that can shorten the
    // idle thread's sleep.
    std::condition_variable changed;
    std::map<std::string, Entry> entries;
    bool stopping = false;
};

FileWatcherManager::Subscription::Subscription(std::shared_ptr<State> state, std::string path, Receiver receiver)
    : state_(std::move(state)), path_(std::move(path)), receiver_(std::move(receiver)) {}

FileWatcherManager::Subscription::~Subscription() {
    if (!state_) return;  // moved from
    // The receiver goes first, so it no longer exists once the count has dropped and the entry may
    // be removed.
    receiver_.reset();
    state_->unsubscribe(path_);
}

FileWatcherManager::FileWatcherManager(Options options) : state_(std::make_shared<State>(std::move(options))) {
    idle_thread_ = std::thread([state = state_] { state->run_idle_removal(); });
    ::pthread_setname_np(idle_thread_.native_handle(), "file-watch-idle");
}

FileWatcherManager::~FileWatcherManager() {
    std::map<std::string, State::Entry> entries;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // Emptying the shared map makes a later unsubscribe from a surviving Subscription find
        // nothing and return.
        entries.swap(state_->entries);
    }
    state_->changed.notify_all();
    // The join also waits for watchers the idle thread had already taken out and is still
    // stopping.
    idle_thread_.join();
    for (auto& [path, entry] : entries) entry.watcher->stop();
}

FileWatcherManager::Subscription FileWatcherManager::subscribe(const std::string& project_path) {
    std::lock_guard lock(state_->mutex);
    auto found = state_->entries.find(project_path);
    if (found == state_->entries.end()) {
        found = state_->entries.try_emplace(project_path, state_->options.channel_capacity).first;
        auto& entry = found->second;
        // The first receiver exists before the watcher starts, so it sees the
        // watcher's first warning.
        Subscription subscription(state_, project_path, entry.tx.subscribe());
        entry.subscribers = 1;
        // The callback holds its own copy of the sender, not a reference into the entry, because
        // idle removal erases the entry before it stops the watcher.
        entry.watcher = std::make_unique<ProjectWatcher>(
            project_path, [tx = entry.tx](FileWatchMessage message) { tx.send(std::move(message)); },
            state_->options.watcher);
        return subscription;
    }
    auto& entry = found->second;
    // The idle thread needs no wake-up here: it wakes at the old time at the latest, finds no
    // deadline and works out a new one. With a 30 s limit, a watcher left at 10 s would expire at
    // 40 s, but a subscriber at 35 s keeps it.
    entry.idle_deadline.reset();
    ++entry.subscribers;
    return Subscription(state_, project_path, entry.tx.subscribe());
}

void FileWatcherManager::State::unsubscribe(const std::string& path) {
    {
        std::lock_guard lock(mutex);
        auto found = entries.find(path);
        if (found == entries.end() || found->second.subscribers == 0) return;
        if (--found->second.subscribers > 0) return;
        found->second.idle_deadline = Clock::now() + options.idle_limit;
    }
    changed.notify_all();
}

void FileWatcherManager::State::run_idle_removal() {
    std::unique_lock lock(mutex);
    // Every pass recomputes the earliest deadline from the map, so spurious wake-ups and signals
    // sent while the lock was released do no harm.
    while (!stopping) {
        std::optional<Clock::time_point> earliest;
        for (const auto& [path, entry] : entries) {
            if (entry.idle_deadline && (!earliest || *entry.idle_deadline < *earliest)) earliest = entry.idle_deadline;
        }
        if (!earliest) {
            changed.wait(lock);
            continue;
        }
        if (Clock::now() < *earliest) {
            changed.wait_until(lock, *earliest);
            continue;
        }
        std::vector<std::unique_ptr<ProjectWatcher>> idle;
        auto now = Clock::now();
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->second.subscribers == 0 && it->second.idle_deadline && *it->second.idle_deadline <= now) {
                idle.push_back(std::move(it->second.watcher));
                // From here a new subscriber to this path gets a fresh entry and watcher, even
                // while the old one is still being stopped.
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
        // Stopping joins the watcher's threads: never under the map lock.
        lock.unlock();
        for (auto& watcher : idle) watcher->stop();
        idle.clear();
        lock.lock();
    }
}

std::size_t FileWatcherManager::watcher_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

}  // namespace kestrova::watch
