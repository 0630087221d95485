#pragma once

#include <chrono>
#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
}
namespace kestrova::db::ssh_tunnel {
class SshTunnelManager;
}

// The SSH port-forward rules of the settings: status, start, stop, and a
// one-off login to the jump host. None of them writes the settings.
namespace kestrova::routes::tunnels {

struct TunnelsContext {
    std::shared_ptr<kestrova::settings::SettingsHandle> settings;
    std::shared_ptr<kestrova::db::ssh_tunnel::SshTunnelManager> manager;
    // How long a start waits before it answers the rule's state.
    std::chrono::milliseconds start_answer_delay{50};
};

// {"tunnels": [{"ruleId", "status", "errorMessage"}]}: one entry per configured rule.
Task<http::Response> tunnel_status(const TunnelsContext& ctx, http::Request& req);
// {"status": state}; 400 "No SSH configuration found", 404 "Rule not found".
Task<http::Response> start_tunnel(const TunnelsContext& ctx, http::Request& req);
// {"status": "stopped"}.
Task<http::Response> stop_tunnel(const TunnelsContext& ctx, http::Request& req);
// {"success": true} or {"success": false, "error": text}; 400 "Host and
// username are required", 500 "Failed to encrypt password: ".
Task<http::Response> test_connection(const TunnelsContext& ctx, http::Request& req);

}  // namespace kestrova::routes::tunnels
