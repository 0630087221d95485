#include "routes/files/watch.hpp"

#include "http/sse.hpp"
#include "record/api.hpp"
#include "watch/file_watcher_manager.hpp"

namespace kestrova::routes::files {

namespace {

using Subscription = kestrova::watch::FileWatcherManager::Subscription;

Task<void> stream_changes(std::shared_ptr<Subscription> subscription, http::SseSink& sink) {
    auto& messages = subscription->receiver();
    for (;;) {
        auto message = co_await messages.recv();
        if (!message) {
            // A client that fell behind just goes on with what is still held.
            if (message.error().kind == util::RecvError::Kind::lagged) continue;
            co_return;
        }
        http::SseEvent event{.data = record::to_json_text(*message)};
        if (!co_await sink.send(event)) co_return;
    }
}

}  // namespace

Task<http::Response> watch_files(const FilesContext& ctx, http::Request& req) {
    auto project_dir = co_await ctx.project_dir(std::string(req.param("id").value_or("")));
    if (!project_dir) co_return std::move(project_dir.error());
    // The subscription lives as long as the stream; dropping it detaches the stream once.
    auto subscription = std::make_shared<Subscription>(ctx.file_watchers->subscribe(*project_dir));
    co_return http::sse([subscription](http::SseSink& sink) { return stream_changes(subscription, sink); });
}

}  // namespace kestrova::routes::files
