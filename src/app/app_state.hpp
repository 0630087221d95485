#pragma once

#include <memory>
#include <string>

namespace kestrova {

namespace git {
class WriteLocks;
}  // namespace git
namespace git_watcher {
class GitWatcherRegistry;
class GitStatusCache;
}  // namespace git_watcher
namespace routes::git::log {
struct GitLogCache;
}  // namespace routes::git::log
namespace platform {
class Nvml;
}
namespace db {
class DbManager;
class SecretStore;
namespace jobs {
class JobRegistry;
}
namespace ssh_tunnel {
class SshTunnelManager;
class DbTunnelManager;
}  // namespace ssh_tunnel
// The user's credential store, with the encrypted fallback in the configuration folder.
std::shared_ptr<SecretStore> make_system_secret_store();
}  // namespace db
namespace metrics {
class SystemSampler;
std::shared_ptr<SystemSampler> make_system_sampler();
}  // namespace metrics
namespace registry {
class RegistryCache;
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
namespace goals {
class GoalManager;
}
namespace claws {
class ClawManager;
}
namespace terminal {
class TerminalManager;
}  // namespace terminal
namespace telegram {
class BotAccess;
}  // namespace telegram
namespace projects {
struct ProjectCleanup;
}  // namespace projects
namespace design_process {
class DesignProcess;
}  // namespace design_process
namespace http {
class ListeningPorts;
}  // namespace http

// The long-lived objects the state starts with (app_state.cpp), so that this
// header names their types only.
namespace app {
std::shared_ptr<registry::RegistryCache> make_registry_cache();
// The Bot API at KESTROVA_TELEGRAM_API_BASE when set, else Telegram's own.
std::shared_ptr<telegram::BotAccess> make_bot_access();
std::shared_ptr<routes::git::log::GitLogCache> make_log_cache();
std::shared_ptr<git::WriteLocks> make_write_locks();
std::shared_ptr<git_watcher::GitStatusCache> make_status_cache();
std::shared_ptr<terminal::TerminalManager> make_terminal_manager();
// The design tool holder, idle; nothing runs until its start route is called.
std::shared_ptr<design_process::DesignProcess> make_design_process();
// Empty until the server starts listening.
std::shared_ptr<http::ListeningPorts> make_listening_ports();
// Terminals are ended through `terminals`, worktrees removed through the git layer.
std::shared_ptr<const projects::ProjectCleanup> make_project_cleanup(
    std::shared_ptr<terminal::TerminalManager> terminals);
// The watchers of every project; in poll mode they list at the settings'
// gitPollIntervalSecs, read when each poll loop starts.
std::shared_ptr<watch::FileWatcherManager> make_file_watcher_manager(
    std::shared_ptr<settings::SettingsHandle> settings);
// The port-forward rules' manager, with known_hosts and the password key in the configuration folder.
std::shared_ptr<db::ssh_tunnel::SshTunnelManager> make_ssh_tunnel_manager();
// The tunnels of database connections; their passwords and passphrases come from `secrets`.
std::shared_ptr<db::ssh_tunnel::DbTunnelManager> make_db_tunnel_manager(std::shared_ptr<db::SecretStore> secrets);
// The database sessions, connecting with passwords from `secrets` and through the SSH
// tunnels of `tunnels` (no idle sweep yet).
// Every backup, restore and client-tool install since start-up; created empty.
std::shared_ptr<db::jobs::JobRegistry> make_job_registry();
std::shared_ptr<db::DbManager> make_db_manager(std::shared_ptr<const db::SecretStore> secrets,
                                               std::shared_ptr<db::ssh_tunnel::DbTunnelManager> tunnels);
}  // namespace app

// The server's shared state, from which start-up builds each route area's
// context. Built once during start-up, never replaced; each field is immutable
// or a shared handle that does its own locking.
struct AppState {
    // The settings document behind its lock (settings/handle.hpp).
    std::shared_ptr<settings::SettingsHandle> settings;
    std::string boot_id;
    // The host the server listens on, as configured; the access check accepts it in Host.
    std::string listen_host;
    // The GPU management library, when the machine has it.
    std::shared_ptr<platform::Nvml> nvml;
    // Processor, memory and process figures; its first processor sample is taken here.
    std::shared_ptr<metrics::SystemSampler> system_sampler = metrics::make_system_sampler();
    // The process's one cache of the agent registry document, never replaced.
    std::shared_ptr<registry::RegistryCache> registry_cache = app::make_registry_cache();
    // The file watcher of each watched project folder, shared by its event streams.
    std::shared_ptr<watch::FileWatcherManager> file_watchers;
    // The git watcher of each project whose git watch stream is open (runs on the server's context).
    std::shared_ptr<git_watcher::GitWatcherRegistry> git_watchers;
    // The history routes' answers, dropped per project by its git watch stream.
    std::shared_ptr<routes::git::log::GitLogCache> git_history_cache = app::make_log_cache();
    // One lock per repository folder for the routes that change a repository.
    std::shared_ptr<git::WriteLocks> git_write_locks = app::make_write_locks();
    // The last status of each project, kept by the git watch streams, read by the file listing.
    std::shared_ptr<git_watcher::GitStatusCache> git_status_cache = app::make_status_cache();
    // Every terminal of the server; created empty with the state.
    std::shared_ptr<terminal::TerminalManager> terminal_manager = app::make_terminal_manager();
    // How deleting a project ends its terminals and removes its worktrees.
    std::shared_ptr<const projects::ProjectCleanup> project_cleanup = app::make_project_cleanup(terminal_manager);
    // Secrets kept out of the settings document (API keys, passwords).
    std::shared_ptr<db::SecretStore> secret_store = db::make_system_secret_store();
    // The SSH port-forward rules with their statuses; created empty.
    std::shared_ptr<db::ssh_tunnel::SshTunnelManager> ssh_tunnel_manager = app::make_ssh_tunnel_manager();
    // The SSH tunnels that database connections reach their servers through; created empty.
    std::shared_ptr<db::ssh_tunnel::DbTunnelManager> db_tunnels = app::make_db_tunnel_manager(secret_store);
    // The open database sessions, one per saved connection; built at start-up, with its idle sweep.
    std::shared_ptr<db::DbManager> db_manager;
    // The database jobs (backups, restores, client-tool installs) of this run.
    std::shared_ptr<db::jobs::JobRegistry> db_jobs = app::make_job_registry();
    // Every live agent-protocol connection, by session id; built at start-up on the server's runtime.
    std::shared_ptr<acp_manager::AcpManager> acp_manager;
    // The running goals; built at start-up over the agent session manager and the settings.
    std::shared_ptr<goals::GoalManager> goal_manager;
    // The claws' runtime, request loops and schedule jobs; built after the agent session manager.
    std::shared_ptr<claws::ClawManager> claw_manager;
    // The local design tool, started and stopped by its routes, ended at shutdown.
    std::shared_ptr<design_process::DesignProcess> design_process = app::make_design_process();
    // Where the Telegram Bot API is and which bot tokens the claws' bridges poll.
    std::shared_ptr<telegram::BotAccess> telegram_bots = app::make_bot_access();
    // The ports the HTTP server listens on, which port forwarding never sends to.
    std::shared_ptr<http::ListeningPorts> listening_ports = app::make_listening_ports();
};

}  // namespace kestrova
