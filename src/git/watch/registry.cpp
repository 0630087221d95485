/*
 * Keeps one shared watcher per project id and counts its subscribers. The first subscription
 * discovers submodules, starts the loops and a full refresh, and stores the watcher; later ones
 * join it and request another full refresh. When the last subscriber leaves, a delayed clean-up
 * removes the watcher unless somebody subscribes in time. A project folder that disappears retires
 * its watcher at once. One asynchronous mutex guards the map and the subscriber counts, and
 * spawned tasks share a token of life that lets stop() wait for their end.
 */
#include "git/watch/registry.hpp"

#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "git/watch/numstat_memo.hpp"
#include "util/blocking_pool.hpp"
#include "util/with_timeout.hpp"
#include "watch/network_drive.hpp"

namespace kestrova::git_watcher {

namespace fs = std::filesystem;

// One project's watcher. Its loops hold their own copies of the channel and
// the stop token, so dropping the entry stops nothing by itself.
struct GitWatcher {
    explicit GitWatcher(std::string project_path) : project_path(std::move(project_path)) {}

    std::string project_path;
    EventSender tx{event_channel_capacity};
    std::size_t subscribers = 1;  // changed and read only under the registry's lock
    util::CancellationToken stop;
    std::shared_ptr<RefreshSlots> slots = std::make_shared<RefreshSlots>();
    WatchedSubmodules watched_submodules = std::make_shared<const std::vector<SubmoduleWatch>>();
    // Set when the last subscriber leaves; cancelling it calls off the waiting clean-up.
    std::optional<util::CancellationToken> pending_cleanup;
    // Stays null on a network drive, so line counts are not reused there.
    std::shared_ptr<NumstatMemo> numstats;

    RefreshContext refresh_context() const { return {project_path, tx, slots, numstats}; }
};

namespace {

Task<void> full_refresh(RefreshContext context) {
    const RefreshTarget repository;
    co_await dispatch_refresh(context, repository, RefreshKind::full);
}

// The coroutine's frame owns `running` until the task has finished, which is what makes stop()
// wait for it.
Task<void> holding([[maybe_unused]] std::shared_ptr<void> running, Task<void> task) { co_await std::move(task); }

struct Discovery {
    std::vector<SubmoduleWatch> submodules;
    bool network_drive = false;
};

Discovery discover(const fs::path& project_path, const RegistryOptions& options) noexcept {
    Discovery found;
    try {
        found.submodules = discover_submodules(project_path);
    } catch (const std::exception&) {
        // A failed discovery leaves no submodules to watch, but the project itself still gets its
        // watcher.
        found.submodules.clear();
    }
    found.network_drive = options.network_drive ? options.network_drive(project_path)
                                                : watch::is_network_drive(project_path);
    return found;
}

}  // namespace

// `running_` points at nothing and serves only as a reference count: its deleter runs when the
// last copy goes, even for a null pointer, and then signals that all tasks have ended.
GitWatcherRegistry::GitWatcherRegistry(asio::any_io_executor executor, Options options)
    : executor_(std::move(executor)),
      options_(options),
      running_(nullptr, [ended = all_tasks_ended_](void*) { ended.cancel(); }) {}

void GitWatcherRegistry::spawn(Task<void> task) {
    // Each task gets a strand of its own, so separate tasks may run in parallel while the handlers
    // of one never overlap.
    asio::co_spawn(asio::make_strand(executor_), holding(running_, std::move(task)), asio::detached);
}

Task<void> GitWatcherRegistry::stop() {
    {
        auto guard = co_await mutex_.lock();
        // Set under the lock that subscribe() holds throughout, so no watcher can be added after
        // the map is emptied.
        stopped_ = true;
        for (auto& [id, watcher] : watchers_) {
            watcher->stop.cancel();
            // A waiting clean-up would stay parked, holding itself, once the context stops.
            if (watcher->pending_cleanup) watcher->pending_cleanup->cancel();
        }
        watchers_.clear();
        // Gives up the registry's own reference; the remaining ones belong to tasks still running,
        // and the last of these to end triggers the signal awaited below.
        running_.reset();
    }
    // Awaited after the lock is released, since a task that is retiring its watcher needs that
    // lock before it can end.
    co_await all_tasks_ended_.cancelled();
}

// Nothing can lock the map any more, so it is read without the lock.
GitWatcherRegistry::~GitWatcherRegistry() {
    for (auto& [id, watcher] : watchers_) watcher->stop.cancel();
}

Task<std::size_t> GitWatcherRegistry::watcher_count() {
    auto guard = co_await mutex_.lock();
    co_return watchers_.size();
}

Task<std::optional<std::size_t>> GitWatcherRegistry::subscriber_count(std::string project_id) {
    auto guard = co_await mutex_.lock();
    auto found = watchers_.find(project_id);
    if (found == watchers_.end()) co_return std::nullopt;
    co_return found->second->subscribers;
}

Task<std::optional<EventReceiver>> subscribe(std::shared_ptr<GitWatcherRegistry> registry, PollSetting poll_setting,
                                             std::string project_id, std::string project_path) {
    // Held to the end, across the discovery too: a second subscription for the
    // project must find the watcher complete.
    auto guard = co_await registry->mutex_.lock();
    if (!guard || registry->stopped_) co_return std::nullopt;

    if (auto found = registry->watchers_.find(project_id); found != registry->watchers_.end()) {
        GitWatcher& watcher = *found->second;
        // The token is taken out before it is cancelled, so the watcher no longer refers to a
        // clean-up that has been called off.
        if (watcher.pending_cleanup) std::exchange(watcher.pending_cleanup, std::nullopt)->cancel();
        ++watcher.subscribers;
        EventReceiver receiver = watcher.tx.subscribe();
        // The new receiver gets no replay here, so a full refresh is requested after it has
        // subscribed. If one is running, the request becomes a rerun.
        registry->spawn(full_refresh(watcher.refresh_context()));
        co_return receiver;
    }

    auto watcher = std::make_shared<GitWatcher>(project_path);
    // The first receiver exists before anything is sent, so it gets the warning.
    EventReceiver receiver = watcher->tx.subscribe();
    const fs::path folder = project_path;
    Discovery found = co_await util::run_blocking([&]() noexcept { return discover(folder, registry->options_); });
    watcher->watched_submodules = std::make_shared<const std::vector<SubmoduleWatch>>(std::move(found.submodules));
    if (!found.network_drive) watcher->numstats = std::make_shared<NumstatMemo>();

    // The callback holds weak pointers because the loops keep it: strong ones would let a running
    // loop keep the registry and the watcher alive.
    LoopContext loops{watcher->refresh_context(), watcher->watched_submodules, watcher->stop,
                      [weak_registry = std::weak_ptr(registry), project_id, weak_watcher = std::weak_ptr(watcher)] {
        return retire_watcher(weak_registry.lock(), project_id, weak_watcher);
                      }};
    if (found.network_drive)
        publish(watcher->tx, event::WatchWarning{std::string(poll_only_warning)});
    else
        registry->spawn(event_loop(loops));
    registry->spawn(poll_loop(loops, std::move(poll_setting)));
    registry->spawn(full_refresh(watcher->refresh_context()));
    // Stored last, still under the lock. A poll loop that already finds the folder gone must wait
    // for that lock to retire the watcher, and so finds this entry.
    registry->watchers_.emplace(std::move(project_id), std::move(watcher));
    co_return receiver;
}

Task<void> release_subscription(std::shared_ptr<GitWatcherRegistry> registry, std::string project_id) {
    auto guard = co_await registry->mutex_.lock();
    if (!guard) co_return;
    auto found = registry->watchers_.find(project_id);
    if (found == registry->watchers_.end()) co_return;
    GitWatcher& watcher = *found->second;
    // From 2 the count drops to 1 and the watcher stays; from 1 it drops to 0 and the clean-up is
    // scheduled. At 0 it is left alone, as the unsigned count would wrap around.
    const std::size_t before = watcher.subscribers;
    if (before > 0) --watcher.subscribers;
    if (before > 1) co_return;
    util::CancellationToken aborted;
    watcher.pending_cleanup = aborted;
    // Not held by `running_`: the wait keeps nothing alive and may simply be dropped.
    asio::co_spawn(asio::make_strand(registry->executor_),
                   cleanup_idle_watcher(registry, std::move(project_id), aborted, registry->options_.idle_delay),
                   asio::detached);
}

Task<void> cleanup_idle_watcher(std::weak_ptr<GitWatcherRegistry> weak_registry, std::string project_id,
                                util::CancellationToken aborted, std::chrono::milliseconds idle_delay) {
    // The registry is held only weakly during the wait, so an idle watcher does not prolong its
    // life. stop() cancels this token too, not just a new subscriber.
    const bool resubscribed = co_await util::with_timeout(aborted.cancelled(), idle_delay);
    auto registry = weak_registry.lock();
    if (resubscribed || !registry) co_return;
    auto guard = co_await registry->mutex_.lock();
    if (!guard) co_return;
    auto found = registry->watchers_.find(project_id);
    // Checked again under the lock: a subscriber may have come between the end of the delay and
    // this point.
    if (found == registry->watchers_.end() || found->second->subscribers != 0) co_return;
    found->second->stop.cancel();
    registry->watchers_.erase(found);
}

Task<void> retire_watcher(std::shared_ptr<GitWatcherRegistry> registry, std::string project_id,
                          std::weak_ptr<GitWatcher> watcher) {
    auto retired = watcher.lock();
    if (!registry || !retired) co_return;
    {
        auto guard = co_await registry->mutex_.lock();
        auto found = registry->watchers_.find(project_id);
        // The id may by now belong to a newer watcher, created after this one was cleaned up;
        // comparing the pointers leaves that one in place.
        if (found != registry->watchers_.end() && found->second == retired) registry->watchers_.erase(found);
    }
    retired->stop.cancel();
    // Closed here because subscribers may still be listening, unlike in the idle clean-up, which
    // requires a count of zero.
    retired->tx.close();
}

}  // namespace kestrova::git_watcher
