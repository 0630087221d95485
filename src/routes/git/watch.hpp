#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "git/watch/loops.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

namespace kestrova::git_watcher {
class GitWatcherRegistry;
class GitStatusCache;
}  // namespace kestrova::git_watcher
namespace kestrova::routes::git::log {
struct GitLogCache;
}

// GET /api/projects/{id}/git/watch: the live view of a project's repository as
// server-sent events, one {"type":..,"data":..} message per watcher event.
namespace kestrova::routes::git::watch {

// What a stream works with, taken from the git routes' context.
struct WatchServices {
    std::shared_ptr<git_watcher::GitWatcherRegistry> registry;
    std::shared_ptr<git_watcher::GitStatusCache> status_cache;
    std::shared_ptr<log::GitLogCache> history_cache;
    git_watcher::PollSetting poll_setting;
    // A ":" comment line goes out after this long without a message.
    std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
};

WatchServices services_of(const GitContext& ctx);

// The handler: the project of the path's `id` (404 "Project not found"), then
// the stream.
Task<http::Response> watch_git(const GitContext& ctx, http::Request& req);

// Subscribes to the project's watcher and answers the stream. For every event
// it drops the project's history caches and keeps the status cache current
// before sending it. The stream ends when the watcher's channel closes; its
// subscription is released then, and also when the client goes away.
Task<http::Response> watch_stream(WatchServices services, std::string project_id, std::string project_dir);

}  // namespace kestrova::routes::git::watch
