#pragma once

#include <memory>

#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
}

namespace kestrova::db::ssh_tunnel {

class SshTunnelManager;

// Once at start-up: every rule of the settings gets a status, and with a jump
// host configured the rules marked autoStart are started in document order.
// The settings stay read-locked for the whole pass.
Task<void> tunnel_autostart_task(std::shared_ptr<settings::SettingsHandle> settings,
                                 std::shared_ptr<SshTunnelManager> manager);

}  // namespace kestrova::db::ssh_tunnel
