#pragma once

#include <memory>
#include <string>

namespace kestrova {

namespace git {
class WriteLocks;
}
namespace git_watcher {
class GitWatcherRegistry;
class GitStatusCache;
}  // namespace git_watcher
namespace routes::git::log {
struct GitLogCache;
}

namespace platform {
class Nvml;
}

// The one record every handler receives. Built once during start-up, never
// replaced; each field is immutable or a shared handle that does its own locking.
struct AppState {
    std::string boot_id;
    // The host the server listens on, as configured; the access check accepts it in Host.
    std::string listen_host;
    // The GPU management library, when the machine has it.
    std::shared_ptr<platform::Nvml> nvml;
    // The git watcher of each project whose git watch stream is open.
    std::shared_ptr<git_watcher::GitWatcherRegistry> git_watchers;
    // The history routes' answers, dropped per project by its git watch stream.
    std::shared_ptr<routes::git::log::GitLogCache> git_history_cache;
    // One lock per repository folder for the routes that change a repository.
    std::shared_ptr<git::WriteLocks> git_write_locks;
    // The last status of each project, kept by the git watch streams, read by the file listing.
    std::shared_ptr<git_watcher::GitStatusCache> git_status_cache;
};

}  // namespace kestrova
