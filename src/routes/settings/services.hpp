#pragma once

#include <expected>
#include <functional>
#include <string>

#include "db/error.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
struct CliToolsConfig;
}

namespace kestrova::routes::settings {

// What a settings update needs of the SSH tunnel manager and of the database
// client-tool runner. The route table fills in the tunnel manager's part;
// standalone_update_services() stands in for what is not wired yet.
struct SettingsUpdateServices {
    // The protected (encrypted) form of a jump-host password, or why none could be made.
    std::function<std::expected<std::string, kestrova::db::DbError>(const std::string& password)>
        encrypt_tunnel_password;
    // Stop every running tunnel; stop the tunnel of one rule.
    std::function<Task<void>()> stop_all_tunnels;
    std::function<Task<void>(std::string rule_id)> stop_tunnel;
    // Hand the saved client-tool paths to the runner.
    std::function<Task<void>(kestrova::settings::CliToolsConfig tools)> set_cli_tools_config;
};

// Stopping and handing over do nothing; no password can be protected, so a
// new jump-host password is refused rather than stored as sent.
SettingsUpdateServices standalone_update_services();

}  // namespace kestrova::routes::settings
