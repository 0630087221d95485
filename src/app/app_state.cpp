/*
 * Creates the long-lived objects that the server's state holds. Most start empty; the others are
 * wired to what they depend on: the database manager reaches its tunnels through a callback,
 * project cleanup ends terminals through another, and the file watchers ask the settings for their
 * poll interval. These callbacks hold shared pointers, so what they use lives at least as long as
 * they do.
 */
#include "app/app_state.hpp"

#include "app/db_tunnel_opener.hpp"
#include "db/jobs/job.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "db/manager.hpp"
#include "db/ssh_tunnel/db_tunnel.hpp"
#include "db/ssh_tunnel/tunnel_manager.hpp"
#include "design_process/design_process.hpp"
#include "git/watch/status_cache.hpp"
#include "git/worktree_removal.hpp"
#include "git/write_lock.hpp"
#include "http/listening_ports.hpp"
#include "platform/config_dir.hpp"
#include "projects/project_cleanup.hpp"
#include "registry/fetch.hpp"
#include "routes/git/log_cache.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "telegram/bot_access.hpp"
#include "terminal/terminal_manager.hpp"
#include "watch/file_watcher_manager.hpp"

namespace kestrova::app {

namespace {

// The result goes out through `secs` because the detached spawn discards return values. Both
// references stay valid, as the caller blocks until this coroutine has ended. Without a document
// `secs` keeps its 0.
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
    // Returns once the coroutine is finished, which is what makes reading `secs` afterwards sound.
    context.run();
    return secs;
}

}  // namespace

std::shared_ptr<registry::RegistryCache> make_registry_cache() { return std::make_shared<registry::RegistryCache>(); }

std::shared_ptr<telegram::BotAccess> make_bot_access() {
    const char* base = std::getenv("KESTROVA_TELEGRAM_API_BASE");
    // A variable that is set but empty counts as unset.
    if (base && *base) return std::make_shared<telegram::BotAccess>(base);
    return std::make_shared<telegram::BotAccess>();
}

std::shared_ptr<routes::git::log::GitLogCache> make_log_cache() {
    return std::make_shared<routes::git::log::GitLogCache>();
}

std::shared_ptr<git::WriteLocks> make_write_locks() { return std::make_shared<git::WriteLocks>(); }

std::shared_ptr<git_watcher::GitStatusCache> make_status_cache() {
    return std::make_shared<git_watcher::GitStatusCache>();
}

std::shared_ptr<design_process::DesignProcess> make_design_process() {
    return std::make_shared<design_process::DesignProcess>(design_process::default_design_options());
}

std::shared_ptr<http::ListeningPorts> make_listening_ports() { return std::make_shared<http::ListeningPorts>(); }

std::shared_ptr<db::ssh_tunnel::SshTunnelManager> make_ssh_tunnel_manager() {
    return std::make_shared<db::ssh_tunnel::SshTunnelManager>(db::ssh_tunnel::JumpHostEnvironment::system());
}

// AppState passes its secret_store here from a member initialiser, so that field must stay
// declared before db_tunnels.
std::shared_ptr<db::ssh_tunnel::DbTunnelManager> make_db_tunnel_manager(std::shared_ptr<db::SecretStore> secrets) {
    db::ssh_tunnel::DbTunnelEnvironment env;
    env.known_hosts = platform::config_dir() / "known_hosts";
    env.secrets = std::move(secrets);
    return std::make_shared<db::ssh_tunnel::DbTunnelManager>(std::move(env));
}

std::shared_ptr<db::jobs::JobRegistry> make_job_registry() { return std::make_shared<db::jobs::JobRegistry>(); }

// Adapts the tunnel layer to the database manager's callback. The captured manager lives in the
// function object, not in the coroutine's frame, so the object must outlive each task it starts.
db::DbManagerOptions::TunnelOpener db_tunnel_opener(std::shared_ptr<db::ssh_tunnel::DbTunnelManager> tunnels) {
    return [tunnels = std::move(tunnels)](const settings::DatabaseConnection& connection)
               -> Task<std::expected<std::optional<db::TunnelLease>, db::DbError>> {
        // connect_via_tunnel is given a record of its own, while the caller's connection stays
        // unchanged.
        settings::DatabaseConnection record = connection;
        auto opened = co_await db::ssh_tunnel::connect_via_tunnel(*tunnels, std::move(record));
        if (!opened) co_return std::unexpected(opened.error());
        // Success with no tunnel is passed on as an empty optional, distinct from an error.
        if (!*opened) co_return std::nullopt;
        // The first * opens the expected, the second the optional inside it.
        auto& [tunnel, local] = **opened;
        co_return db::TunnelLease{tunnel, local};
    };
}

std::shared_ptr<db::DbManager> make_db_manager(std::shared_ptr<const db::SecretStore> secrets,
                                               std::shared_ptr<db::ssh_tunnel::DbTunnelManager> tunnels) {
    auto options = db::default_manager_options(std::move(secrets));
    // Set after the defaults are made and before the options move into the manager, which from
    // then on shares ownership of the tunnels.
    options.open_tunnel = db_tunnel_opener(std::move(tunnels));
    return std::make_shared<db::DbManager>(std::move(options));
}

std::shared_ptr<terminal::TerminalManager> make_terminal_manager() {
    return std::make_shared<terminal::TerminalManager>();
}

// AppState must declare terminal_manager before project_cleanup, since members are initialised in
// declaration order and this takes the pointer as it is then.
std::shared_ptr<const projects::ProjectCleanup> make_project_cleanup(
    std::shared_ptr<terminal::TerminalManager> terminals) {
    // A terminal that is already gone is no failure here.
    auto kill_terminal = [terminals = std::move(terminals)](std::string id) -> Task<void> {
        auto ended = co_await terminals->kill_terminal(std::move(id));
        (void)ended;
    };
    // The aggregate is filled by position: ending a terminal first, removing a worktree second.
    return std::make_shared<const projects::ProjectCleanup>(
        projects::ProjectCleanup{std::move(kill_terminal), git::worktree::remove_worktree});
}

std::shared_ptr<watch::FileWatcherManager> make_file_watcher_manager(
    std::shared_ptr<settings::SettingsHandle> settings) {
    watch::FileWatcherManager::Options options;
    // A function instead of a number, so a changed setting is seen the next time it is called. It
    // blocks the calling thread until the settings can be read.
    options.watcher.poll_interval_secs = [settings = std::move(settings)] { return poll_interval_secs(*settings); };
    return std::make_shared<watch::FileWatcherManager>(std::move(options));
}

}  // namespace kestrova::app
