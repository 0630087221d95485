#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "git/watch/events.hpp"
#include "git/watch/loops.hpp"
#include "util/async_mutex.hpp"
#include "util/awaitable.hpp"

// The git watchers of all projects, one per project id, shared by every git
// watch stream of that project. A watcher starts with its first subscription
// and is stopped and removed once it has had no subscription for the idle
// delay; a subscription that comes back in time gets the same watcher.
namespace kestrova::git_watcher {

struct GitWatcher;

struct RegistryOptions {
    // How long a watcher without subscriptions is kept.
    std::chrono::milliseconds idle_delay = std::chrono::seconds(30);
    // Whether a project folder is on a network file system (then only polling runs).
    std::function<bool(const std::filesystem::path&)> network_drive;
};

class GitWatcherRegistry {
public:
    using Options = RegistryOptions;

    // Watchers and their tasks run on `executor`.
    explicit GitWatcherRegistry(asio::any_io_executor executor, Options options = {});
    ~GitWatcherRegistry();
    GitWatcherRegistry(const GitWatcherRegistry&) = delete;
    GitWatcherRegistry& operator=(const GitWatcherRegistry&) = delete;

    const asio::any_io_executor& executor() const { return executor_; }

    // Stops and removes every watcher and waits until all their tasks have
    // ended; later subscriptions get nothing.
    Task<void> stop();

    // Watchers kept (running, or idle and waiting for their removal).
    Task<std::size_t> watcher_count();
    // The live subscriptions of the project's watcher; nothing when it has none.
    Task<std::optional<std::size_t>> subscriber_count(std::string project_id);

private:
    friend Task<std::optional<EventReceiver>> subscribe(std::shared_ptr<GitWatcherRegistry>, PollSetting, std::string,
                                                        std::string);
    friend Task<void> release_subscription(std::shared_ptr<GitWatcherRegistry>, std::string);
    friend Task<void> cleanup_idle_watcher(std::weak_ptr<GitWatcherRegistry>, std::string, util::CancellationToken,
                                           std::chrono::milliseconds);
    friend Task<void> retire_watcher(std::shared_ptr<GitWatcherRegistry>, std::string, std::weak_ptr<GitWatcher>);

    // Starts a task of a watcher; it holds `running_` until it ends.
    void spawn(Task<void> task);

    asio::any_io_executor executor_;
    Options options_;
    util::AsyncMutex mutex_;
    std::map<std::string, std::shared_ptr<GitWatcher>> watchers_;
    bool stopped_ = false;
    util::CancellationToken all_tasks_ended_;
    std::shared_ptr<void> running_;
};

// Joins the project's watcher, or creates it (finding its submodules, starting
// its loops) when the project has none, and starts a full refresh whose events
// the new receiver gets. Later subscriptions under the same id join the first
// one's folder, whatever folder they name. On a network file system the
// creating subscriber's first event is a warning that only polling runs.
// Nothing only when the wait for the registry was cancelled.
Task<std::optional<EventReceiver>> subscribe(std::shared_ptr<GitWatcherRegistry> registry, PollSetting poll_setting,
                                             std::string project_id, std::string project_path);

// Undoes one subscription; the last one schedules the idle cleanup.
Task<void> release_subscription(std::shared_ptr<GitWatcherRegistry> registry, std::string project_id);

// After `idle_delay`, stops and removes the project's watcher if it still has
// no subscription; `aborted` is cancelled by a subscription meanwhile. The
// wait does not keep the registry alive.
Task<void> cleanup_idle_watcher(std::weak_ptr<GitWatcherRegistry> registry, std::string project_id,
                                util::CancellationToken aborted, std::chrono::milliseconds idle_delay);

// Stops and removes the watcher (if it is still the project's) and ends its
// channel, so that every stream of the project ends.
Task<void> retire_watcher(std::shared_ptr<GitWatcherRegistry> registry, std::string project_id,
                          std::weak_ptr<GitWatcher> watcher);

inline constexpr std::string_view poll_only_warning =
    "Project is on a network filesystem \u2014 using poll-only mode for git status updates";

}  // namespace kestrova::git_watcher
