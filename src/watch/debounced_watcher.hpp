#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "watch/inotify_tree.hpp"
#include "watch/watch_event.hpp"

namespace kestrova::watch {

struct WatchOptions {
    TreeOptions tree;
    // A path's events are handed out once it has been quiet this long.
    std::chrono::milliseconds quiet_time{300};
    // How often settled events are looked for while some are pending.
    std::chrono::milliseconds check_interval{75};
    // Beyond this many pending events they collapse into one rescan.
    std::size_t max_pending = 100000;
    std::string thread_name = "file-watcher";
};

// Called on the watcher's thread with each batch of settled events. It may
// block; events keep queueing in the kernel meanwhile.
using BatchHandler = std::function<void(std::vector<WatchEvent>)>;

// A native, debounced watch of one folder on its own thread, from `start`
// until `stop` or destruction. Nothing runs while nothing changes.
class DebouncedWatcher {
public:
    static std::expected<std::unique_ptr<DebouncedWatcher>, WatchError> start(const std::filesystem::path& root,
                                                                              WatchOptions options,
                                                                              BatchHandler handler);
    ~DebouncedWatcher();
    DebouncedWatcher(const DebouncedWatcher&) = delete;
    DebouncedWatcher& operator=(const DebouncedWatcher&) = delete;

    // Ends the watch (its inotify instance is closed) and joins the thread.
    void stop();

    struct Impl;

private:
    explicit DebouncedWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::watch
