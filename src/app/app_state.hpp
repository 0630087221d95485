#pragma once

#include <memory>
#include <string>

namespace kestrova {

namespace git {
class WriteLocks;
std::shared_ptr<WriteLocks> make_write_locks();
}  // namespace git
namespace git_watcher {
class GitWatcherRegistry;
class GitStatusCache;
std::shared_ptr<GitStatusCache> make_status_cache();
}  // namespace git_watcher
namespace routes::git::log {
struct GitLogCache;
std::shared_ptr<GitLogCache> make_log_cache();
}  // namespace routes::git::log

namespace platform {
class Nvml;
}
namespace registry {
class RegistryCache;
// An empty cache of the public agent registry.
std::shared_ptr<RegistryCache> make_registry_cache();
}  // namespace registry
namespace settings {
class SettingsHandle;
}
namespace watch {
class FileWatcherManager;
}
namespace acp_manager {
class AcpManager;
}
namespace claws {
class ClawManager;
}
namespace terminal {
class TerminalManager;
std::shared_ptr<TerminalManager> make_terminal_manager();
}  // namespace terminal
namespace projects {
struct ProjectCleanup;
std::shared_ptr<const ProjectCleanup> make_project_cleanup(std::shared_ptr<terminal::TerminalManager> terminals);
}  // namespace projects

// The one record every handler receives. Built once during start-up, never
// replaced; each field is immutable or a shared handle that does its own locking.
struct AppState {
    // The settings document behind its lock (settings/handle.hpp).
    std::shared_ptr<settings::SettingsHandle> settings;
    std::string boot_id;
    // The host the server listens on, as configured; the access check accepts it in Host.
    std::string listen_host;
    // The GPU management library, when the machine has it.
    std::shared_ptr<platform::Nvml> nvml;
    // The process's one cache of the agent registry document, never replaced.
    std::shared_ptr<registry::RegistryCache> registry_cache = registry::make_registry_cache();
    // The file watcher of each watched project folder, shared by its event streams.
    std::shared_ptr<watch::FileWatcherManager> file_watchers;
    // The git watcher of each project whose git watch stream is open (runs on the server's context).
    std::shared_ptr<git_watcher::GitWatcherRegistry> git_watchers;
    // The history routes' answers, dropped per project by its git watch stream.
    std::shared_ptr<routes::git::log::GitLogCache> git_history_cache = routes::git::log::make_log_cache();
    // One lock per repository folder for the routes that change a repository.
    std::shared_ptr<git::WriteLocks> git_write_locks = git::make_write_locks();
    // The last status of each project, kept by the git watch streams, read by the file listing.
    std::shared_ptr<git_watcher::GitStatusCache> git_status_cache = git_watcher::make_status_cache();
    // Every terminal of the server; created empty with the state.
    std::shared_ptr<terminal::TerminalManager> terminal_manager = terminal::make_terminal_manager();
    // How deleting a project ends its terminals and removes its worktrees.
    std::shared_ptr<const projects::ProjectCleanup> project_cleanup = projects::make_project_cleanup(terminal_manager);
    // Every live agent-protocol connection, by session id; built at start-up on the server's runtime.
    std::shared_ptr<acp_manager::AcpManager> acp_manager;
    // The claws' runtime, request loops and schedule jobs; built after the agent session manager.
    std::shared_ptr<claws::ClawManager> claw_manager;
};

}  // namespace kestrova
