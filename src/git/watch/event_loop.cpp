#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "git/runner.hpp"
#include "git/watch/classify.hpp"
#include "git/watch/loops.hpp"
#include "util/blocking_pool.hpp"
#include "util/channel.hpp"
#include "util/logger.hpp"
#include "watch/debounced_watcher.hpp"

namespace kestrova::git_watcher {

namespace fs = std::filesystem;

namespace {

using PathBatch = std::vector<fs::path>;
using BatchChannel = util::Channel<PathBatch>;

constexpr std::size_t batch_channel_capacity = 32;

// Object files and logs make most of a git directory's traffic and never ask
// for a refresh, so their folders are not watched at all (also those of the
// submodules' git directories, recognised by their HEAD beside them).
bool skip_inside(const fs::path& git_dir, std::string_view rel) {
    if (rel == "objects" || rel == "logs" || rel == "lfs" || rel == "fsmonitor--daemon") return true;
    if (!rel.starts_with("modules/")) return false;
    const auto slash = rel.rfind('/');
    const std::string_view leaf = rel.substr(slash + 1);
    if (leaf != "objects" && leaf != "logs") return false;
    std::error_code ec;
    return fs::is_regular_file(git_dir / std::string(rel.substr(0, slash)) / "HEAD", ec);
}

// Runs on the debounced watcher's thread; waits while the loop is 32 batches
// behind, and drops the batch once the loop has ended.
void forward_events(const BatchChannel::Sender& tx, std::vector<watch::WatchEvent> events) {
    PathBatch paths;
    for (auto& event : events)
        for (auto& path : event.paths) paths.push_back(std::move(path));
    if (!paths.empty()) tx.blocking_send(std::move(paths));
}

// Starts the recursive watch of the git directory. Without it the loop has no
// batches and the poll loop alone keeps the browser informed. Blocking.
std::unique_ptr<watch::DebouncedWatcher> start_git_dir_watch(const std::string& project_path, const fs::path& git_dir,
                                                             BatchChannel::Sender tx) {
    watch::WatchOptions options;
    options.quiet_time = std::chrono::milliseconds(300);
    options.check_interval = std::chrono::milliseconds(75);
    options.thread_name = "git-watcher";
    options.tree.skip_dir = [git_dir](std::string_view rel) { return skip_inside(git_dir, rel); };
    std::expected<std::unique_ptr<watch::DebouncedWatcher>, watch::WatchError> watcher;
    try {
        watcher = watch::DebouncedWatcher::start(
            git_dir, std::move(options),
            [tx = std::move(tx)](std::vector<watch::WatchEvent> events) { forward_events(tx, std::move(events)); });
    } catch (const std::exception& e) {
        watcher = std::unexpected(watch::WatchError{watch::WatchError::Kind::create_failed, e.what()});
    }
    const auto log = logging::get("kestrova::git");
    if (watcher) {
        log->info("[git-watcher] Watching " + git_dir.string() + " (git dir, recursive)");
        return std::move(*watcher);
    }
    const auto& error = watcher.error();
    if (error.kind == watch::WatchError::Kind::create_failed)
        log->warn("[git-watcher] Failed to create debouncer for " + project_path + ": " + error.text);
    else
        log->warn("[git-watcher] Failed to watch " + git_dir.string() + ": " + error.text);
    return nullptr;
}

}  // namespace

Task<void> event_loop(LoopContext context) {
    using namespace asio::experimental::awaitable_operators;
    const std::string project = context.refresh.project_path;
    auto channel = BatchChannel::create(batch_channel_capacity);
    BatchChannel::Sender tx = std::move(channel.first);
    BatchChannel::Receiver rx = std::move(channel.second);
    const fs::path git_dir = co_await util::run_blocking([&]() noexcept {
        try {
            return git::git_dir(project);
        } catch (const std::exception&) {
            return fs::path(project) / ".git";
        }
    });
    // The job captures references only: g++ 12 may destroy a closure that owns
    // the sender twice when it is handed straight to co_await.
    std::unique_ptr<watch::DebouncedWatcher> watcher = co_await util::run_blocking(
        [&]() noexcept { return start_git_dir_watch(project, git_dir, std::move(tx)); });
    const BatchClassifier classifier(project, git_dir, context.submodules);

    bool channel_open = true;
    bool gone = false;
    while (channel_open && !gone) {
        auto next = co_await (context.stop.cancelled() || rx.recv());
        if (next.index() == 0) break;
        auto batch = std::get<1>(std::move(next));
        if (!batch) {
            channel_open = false;
            break;
        }
        const RefreshRequests requests = classifier.classify(*batch);
        for (const auto& [target, kind] : requests) co_await dispatch_refresh(context.refresh, target, kind);
        gone = co_await util::run_blocking([&]() noexcept { return project_gone(project); });
    }
    if (!channel_open) co_await context.stop.cancelled();

    // The channel closes first, so a watcher thread waiting to send lets go
    // before it is joined.
    { auto closing = std::move(rx); }
    co_await util::run_blocking([&]() noexcept { watcher.reset(); });
    if (gone) co_await context.on_gone();
}

}  // namespace kestrova::git_watcher
