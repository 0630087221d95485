/*
 * Builds update services whose password callback reports an error and whose other callbacks are
 * coroutines that finish at once.
 */
#include "routes/settings/services.hpp"

#include "settings/cli_tools.hpp"

namespace kestrova::routes::settings {

SettingsUpdateServices standalone_update_services() {
    SettingsUpdateServices services;
    services.encrypt_tunnel_password = [](const std::string&) -> std::expected<std::string, kestrova::db::DbError> {
        return std::unexpected(kestrova::db::DbError::ssh_tunnel("SSH tunnel support is not available"));
    };
    // Calling an empty std::function throws, so even the callbacks with nothing to do get a body.
    services.stop_all_tunnels = []() -> Task<void> { co_return; };
    services.stop_tunnel = [](std::string) -> Task<void> { co_return; };
    services.set_cli_tools_config = [](kestrova::settings::CliToolsConfig) -> Task<void> { co_return; };
    return services;
}

}  // namespace kestrova::routes::settings
