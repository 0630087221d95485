#include "routes/files/watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/app_state.hpp"
#include "http/sse.hpp"
#include "routes/json_answer.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "watch/file_watcher_manager.hpp"

namespace kestrova::routes::files_watch {

namespace {

using Subscription = watch::FileWatcherManager::Subscription;

Task<void> read_poll_interval(settings::SettingsHandle& settings, std::uint64_t& secs) {
    auto doc = co_await settings.read();
    if (doc) secs = doc->gitPollIntervalSecs;
}

// Runs on a watcher's own thread, which may wait: a private loop waits for
// the read lock there.
std::uint64_t poll_interval_secs(settings::SettingsHandle& settings) {
    std::uint64_t secs = 0;
    asio::io_context context;
    asio::co_spawn(context, read_poll_interval(settings, secs), asio::detached);
    context.run();
    return secs;
}

Task<void> stream_changes(std::shared_ptr<Subscription> subscription, http::SseSink& sink) {
    auto& messages = subscription->receiver();
    for (;;) {
        auto message = co_await messages.recv();
        if (!message) {
            // A client that fell behind just goes on with what is still held.
            if (message.error().kind == util::RecvError::Kind::lagged) continue;
            co_return;
        }
        http::SseEvent event{.data = json_text(watch::to_json(*message))};
        if (!co_await sink.send(event)) co_return;
    }
}

}  // namespace

Task<http::Response> watch_files(AppState& state, http::Request& req) {
    auto project_dir = co_await settings::get_project_path(*state.settings, std::string(req.param("id").value_or("")));
    if (!project_dir) co_return http::error(project_dir.error().status, project_dir.error().message);
    // The subscription lives as long as the stream; dropping it detaches the stream once.
    auto subscription = std::make_shared<Subscription>(state.file_watchers->subscribe(*project_dir));
    co_return http::sse([subscription](http::SseSink& sink) { return stream_changes(subscription, sink); });
}

std::shared_ptr<watch::FileWatcherManager> make_file_watcher_manager(
    std::shared_ptr<settings::SettingsHandle> settings) {
    watch::FileWatcherManager::Options options;
    options.watcher.poll_interval_secs = [settings = std::move(settings)] { return poll_interval_secs(*settings); };
    return std::make_shared<watch::FileWatcherManager>(std::move(options));
}

}  // namespace kestrova::routes::files_watch
