#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "git/write_lock.hpp"
#include "http/response.hpp"
#include "routes/git/log_cache.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
}
namespace kestrova::git_watcher {
class GitWatcherRegistry;
class GitStatusCache;
}  // namespace kestrova::git_watcher

namespace kestrova::routes::git {

// What the git routes need of the rest of the server.
struct GitContext {
    std::shared_ptr<kestrova::settings::SettingsHandle> settings;
    // The project's folder as stored in the settings, or the finished 404 "Project not found".
    std::function<Task<std::expected<std::string, http::Response>>(std::string id)> project_dir;
    // The per-repository write locks of the routes that change a repository (a submodule has its own).
    std::shared_ptr<kestrova::git::WriteLocks> write_locks;
    // The stored graph pages, counts and author lists, dropped per project by its watch stream.
    std::shared_ptr<log::GitLogCache> cache;
    // How long a stored graph page, count or author list is answered.
    std::chrono::milliseconds cache_lifetime = std::chrono::seconds(60);
    // The limit of each git run that talks to a remote.
    std::chrono::milliseconds remote_limit = std::chrono::seconds(30);
    std::chrono::milliseconds submodule_update_limit = std::chrono::seconds(120);
    // How long a plain or interactive rebase may run.
    std::chrono::milliseconds rebase_time_limit = std::chrono::seconds(120);
    // The git watcher of each project whose watch stream is open.
    std::shared_ptr<git_watcher::GitWatcherRegistry> watchers;
    // The last status of each project, kept by the watch streams.
    std::shared_ptr<git_watcher::GitStatusCache> status_cache;
};

}  // namespace kestrova::routes::git
