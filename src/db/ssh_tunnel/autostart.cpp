/*
 * Prepares the tunnel manager from the settings and starts the auto-start rules when a tunnel
 * configuration is present.
 */
#include "db/ssh_tunnel/autostart.hpp"

#include "db/ssh_tunnel/tunnel_manager.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"

namespace kestrova::db::ssh_tunnel {

Task<void> tunnel_autostart_task(std::shared_ptr<settings::SettingsHandle> settings,
                                 std::shared_ptr<SshTunnelManager> manager) {
    auto doc = co_await settings->read();
    manager->init_statuses(doc->sshTunnelRules);
    // The statuses are initialised before this test, so that happens even without a configuration.
    if (!doc->sshTunnelConfig) co_return;
    auto start = manager->start_auto_start_rules(*doc->sshTunnelConfig, doc->sshTunnelRules);
    co_await std::move(start);
}

}  // namespace kestrova::db::ssh_tunnel
