#pragma once

#include <expected>
#include <functional>
#include <string>

#include "util/awaitable.hpp"

namespace kestrova::settings {
struct CliToolsConfig;
}

namespace kestrova::routes::settings {

// What a settings update needs of the SSH tunnel manager and of the database
// client-tool runner. Those subsystems fill this in when they are wired into
// the route table; standalone_update_services() stands in until then.
struct SettingsUpdateServices {
    // The protected (encrypted) form of a jump-host password, or why none could be made.
    std::function<std::expected<std::string, std::string>(const std::string& password)> encrypt_tunnel_password;
    // Stop every running tunnel; stop the tunnel of one rule.
    std::function<Task<void>()> stop_all_tunnels;
    std::function<Task<void>(std::string rule_id)> stop_tunnel;
    // Hand the saved client-tool paths to the runner.
    std::function<Task<void>(kestrova::settings::CliToolsConfig tools)> set_cli_tools_config;
};

// No tunnels run and no runner keeps paths yet, so stopping and handing over
// do nothing; no password can be protected, so a new jump-host password is
// refused rather than stored as sent.
SettingsUpdateServices standalone_update_services();

}  // namespace kestrova::routes::settings
