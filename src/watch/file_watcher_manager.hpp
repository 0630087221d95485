#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "util/broadcast.hpp"
#include "watch/file_change.hpp"
#include "watch/project_watcher.hpp"

namespace kestrova::watch {

// The file watchers of all projects, one per project folder path (the text as
// the settings hold it), shared by every event stream of that project. A
// watcher starts with its first subscriber and is stopped and removed once it
// has had none for the idle limit; a subscriber that comes back in time gets
// the same watcher.
class FileWatcherManager {
    struct State;

public:
    using Receiver = util::Broadcast<FileWatchMessage>::Receiver;

    struct Options {
        std::chrono::milliseconds idle_limit = std::chrono::seconds(30);
        std::size_t channel_capacity = 64;
        ProjectWatcherOptions watcher{};
    };

    // One attached stream. Its receiver sees every message sent after it
    // subscribed; dropping the subscription detaches the stream, exactly once.
    class Subscription {
    public:
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&&) = delete;
        ~Subscription();

        Receiver& receiver() { return *receiver_; }

    private:
        friend class FileWatcherManager;
        Subscription(std::shared_ptr<State> state, std::string path, Receiver receiver);

        std::shared_ptr<State> state_;
        std::string path_;
        std::optional<Receiver> receiver_;
    };

    explicit FileWatcherManager(Options options);
    FileWatcherManager() : FileWatcherManager(Options{}) {}
    ~FileWatcherManager();
    FileWatcherManager(const FileWatcherManager&) = delete;
    FileWatcherManager& operator=(const FileWatcherManager&) = delete;

    Subscription subscribe(const std::string& project_path);

    // Watchers currently kept (running or waiting for their idle limit).
    std::size_t watcher_count() const;

private:
    std::shared_ptr<State> state_;
    std::thread idle_thread_;
};

}  // namespace kestrova::watch
