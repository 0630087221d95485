/*
 * Streams a project's repository events to a client as server-sent events. The handler resolves
 * the project folder and gathers the shared services, then subscribes to the watcher and hands the
 * receiver to a state object that the stream producer shares. For each event received, the loop
 * first updates the server-side caches and then sends the message. A closed channel releases the
 * subscription inside the loop; the other ways out leave that to the state's destructor, and the
 * optional receiver marks which of the two has happened.
 */
#include "routes/git/watch.hpp"

#include <optional>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "git/watch/registry.hpp"
#include "git/watch/status_cache.hpp"
#include "http/response.hpp"
#include "http/sse.hpp"
#include "record/api.hpp"
#include "routes/git/log_cache.hpp"
#include "routes/git/route_steps.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"

namespace kestrova::routes::git::watch {

namespace {

using git_watcher::EventReceiver;
using git_watcher::GitWatchEvent;
using util::RecvError;

// One open stream. Its subscription is released exactly once: when the
// channel closes, or else when the stream is dropped (the client went away,
// or the answer was never sent).
class StreamState {
public:
    StreamState(WatchServices services, std::string project_id, std::string project_dir, EventReceiver receiver)
        : services_(std::move(services)),
          project_id_(std::move(project_id)),
          project_dir_(std::move(project_dir)),
          receiver_(std::move(receiver)) {}

    // An empty receiver means release() has already started, so there is nothing left to give
    // back. Otherwise the release is spawned detached on a strand of the registry's executor,
    // because a destructor cannot co_await.
    ~StreamState() {
        if (!receiver_) return;
        receiver_.reset();
        asio::co_spawn(asio::make_strand(services_.registry->executor()),
                       git_watcher::release_subscription(services_.registry, project_id_), asio::detached);
    }

    Task<void> run(http::SseSink& sink);

private:
    Task<void> release() {
        // Emptied before the co_await, so that the destructor does not release a second time, even
        // if this coroutine is destroyed while suspended.
        receiver_.reset();
        co_await git_watcher::release_subscription(services_.registry, project_id_);
    }
    Task<void> record(const GitWatchEvent& event);

    WatchServices services_;
    std::string project_id_;
    std::string project_dir_;
    std::optional<EventReceiver> receiver_;
};

Task<void> StreamState::record(const GitWatchEvent& event) {
    // Runs for every kind of event, while the status cache below is written only by the two status
    // kinds.
    co_await log::invalidate_repo_caches(*services_.history_cache, project_id_);
    if (const auto* status = std::get_if<git_watcher::event::Status>(&event)) {
        co_await services_.status_cache->store_status(project_dir_, status->status);
    } else if (const auto* sub = std::get_if<git_watcher::event::SubmoduleStatus>(&event)) {
        co_await services_.status_cache->store_submodule_status(project_dir_, sub->path, sub->status);
    }
}

Task<void> StreamState::run(http::SseSink& sink) {
    for (;;) {
        auto next = co_await receiver_->recv();
        if (!next) {
            const RecvError::Kind why = next.error().kind;
            // Lagging leaves the subscription in place, so the loop simply waits for the next
            // event.
            if (why == RecvError::Kind::lagged) continue;
            // Closed: the watcher is gone. Cancelled: the client is; the
            // destructor releases then.
            if (why == RecvError::Kind::closed) co_await release();
            co_return;
        }
        const git_watcher::EventPtr event = std::move(*next);
        // The caches are updated before the message goes out, so a client that refetches on
        // receiving it does not meet the entries this event made stale.
        co_await record(*event);
        const http::SseEvent message{std::nullopt, record::to_json_text(*event), std::nullopt};
        // A failed send ends the loop without releasing here; the receiver is still set, so the
        // destructor does it.
        if (!co_await sink.send(message)) co_return;
    }
}

Task<std::uint64_t> read_poll_setting(std::shared_ptr<kestrova::settings::SettingsHandle> settings) {
    auto doc = co_await settings->read();
    // Unreadable settings fall back to the interval a default-constructed AppSettings carries.
    if (!doc) co_return kestrova::settings::AppSettings{}.gitPollIntervalSecs;
    co_return doc->gitPollIntervalSecs;
}

// The stream's frame owns the state, so nothing depends on who keeps the producer.
Task<void> run_stream(std::shared_ptr<StreamState> state, http::SseSink& sink) { co_await state->run(sink); }

}  // namespace

WatchServices services_of(const GitContext& ctx) {
    // The callback holds its own shared pointer to the settings instead of a reference to ctx, so
    // it stays usable after the request's context is gone.
    return {ctx.watchers, ctx.status_cache, ctx.cache,
            [settings = ctx.settings] { return read_poll_setting(settings); }};
}

Task<http::Response> watch_git(const GitContext& ctx, http::Request& req) {
    std::string id(req.param("id").value_or(""));
    auto dir = co_await project_folder(ctx, req);
    if (!dir) co_return std::move(dir.error());
    std::string folder = dir->string();
    WatchServices services = services_of(ctx);
    co_return co_await watch_stream(std::move(services), std::move(id), std::move(folder));
}

Task<http::Response> watch_stream(WatchServices services, std::string project_id, std::string project_dir) {
    // The id and folder are passed without a move because the stream state takes them over below.
    auto receiver = co_await git_watcher::subscribe(services.registry, services.poll_setting, project_id, project_dir);
    if (!receiver) co_return http::error(503, "Server is shutting down");
    // Reads keep_alive before services is moved into the state on the next statement.
    const http::SseOptions options{services.keep_alive, ""};
    auto state = std::make_shared<StreamState>(std::move(services), std::move(project_id), std::move(project_dir),
                                               std::move(*receiver));
    co_return http::sse([state](http::SseSink& sink) { return run_stream(state, sink); }, options);
}

}  // namespace kestrova::routes::git::watch
