#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

namespace kestrova::service {

// The per-user logon task: on Linux a systemd --user unit that starts the
// server at logon without administrator rights.
inline constexpr std::string_view unit_name = "kestrova.service";
inline constexpr std::string_view backend_label = "Linux systemd --user";

struct ServiceError {
    std::string message;
};

// The running executable's real path (/proc/self/exe): what the unit starts
// and what the hints tell the user to run, since `kestrova` need not be on PATH.
std::expected<std::filesystem::path, ServiceError> running_executable();

// $XDG_CONFIG_HOME/systemd/user/kestrova.service, else under ~/.config.
std::expected<std::filesystem::path, ServiceError> unit_path();

// Writes the unit (the running executable with --host, --port and --no-open),
// reloads the user manager and enables and starts the unit. Progress lines go to `out`.
std::expected<void, ServiceError> install_logon_task(std::string_view host, std::uint16_t port, std::ostream& out);
std::expected<void, ServiceError> install_logon_task(std::string_view host, std::uint16_t port);

// Stops, disables and removes the unit; no unit is not a failure.
std::expected<void, ServiceError> uninstall_logon_task(std::ostream& out);
std::expected<void, ServiceError> uninstall_logon_task();

// True when the user manager reports the unit enabled; any failure counts as no.
bool logon_task_registered();

// One ExecStart argument in systemd's quoting: double quotes, backslash
// escapes, and "%" and "$" doubled so that neither specifiers nor variables expand.
std::string systemd_quote(std::string_view arg);

}  // namespace kestrova::service
