#pragma once

#include <memory>

namespace kestrova::settings {
class SettingsHandle;
}
namespace kestrova::git {
class WriteLocks;
}
namespace kestrova::git_watcher {
class GitWatcherRegistry;
class GitStatusCache;
}  // namespace kestrova::git_watcher
namespace kestrova::routes::git::log {
struct GitLogCache;
}

namespace kestrova::routes::git {

// What the git routes need of the server.
struct GitContext {
    std::shared_ptr<kestrova::settings::SettingsHandle> settings;
    // One lock per repository folder for the routes that change a repository.
    std::shared_ptr<kestrova::git::WriteLocks> write_locks;
    // The git watcher of each project whose watch stream is open.
    std::shared_ptr<git_watcher::GitWatcherRegistry> watchers;
    // The last status of each project, kept by the watch streams.
    std::shared_ptr<git_watcher::GitStatusCache> status_cache;
    // The history routes' answers, dropped per project by its watch stream.
    std::shared_ptr<log::GitLogCache> history_cache;
};

}  // namespace kestrova::routes::git
