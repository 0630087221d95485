#pragma once

#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova {
struct AppState;
}
namespace kestrova::settings {
class SettingsHandle;
}
namespace kestrova::watch {
class FileWatcherManager;
}

// The file-watch stream: the changes of a project's folder tree as
// server-sent events, one JSON object with a "type" per watcher message.
namespace kestrova::routes::files_watch {

// GET /api/projects/{id}/files/watch
Task<http::Response> watch_files(AppState& state, http::Request& req);

// The watchers of every project; in poll mode they list at the settings'
// gitPollIntervalSecs, read when each poll loop starts.
std::shared_ptr<watch::FileWatcherManager> make_file_watcher_manager(
    std::shared_ptr<settings::SettingsHandle> settings);

}  // namespace kestrova::routes::files_watch
