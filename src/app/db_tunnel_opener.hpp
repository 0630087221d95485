#pragma once

#include <memory>

#include "db/manager.hpp"

namespace kestrova::db::ssh_tunnel {
class DbTunnelManager;
}

namespace kestrova::app {

// Brings up a saved connection's SSH tunnel through `tunnels`; none without one.
db::DbManagerOptions::TunnelOpener db_tunnel_opener(std::shared_ptr<db::ssh_tunnel::DbTunnelManager> tunnels);

}  // namespace kestrova::app
