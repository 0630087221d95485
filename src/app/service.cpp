/*
 * Registers the server with the user's systemd manager by writing a unit file and running
 * systemctl --user as a child process. Installing finds the executable and the unit's path, stops
 * a unit that may be running, writes the new file, then reloads and enables it; if either of the
 * last two steps fails, the file is taken away again. Uninstalling goes the other way: disable and
 * stop, delete the file, reload. Nothing is kept in memory between calls, so the unit file and the
 * user manager hold the whole state.
 */
#include "app/service.hpp"

#include <unistd.h>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "app/child.hpp"
#include "platform/config_dir.hpp"
#include "platform/replace_file.hpp"
#include "util/ascii_text.hpp"

namespace kestrova::service {
namespace {

constexpr std::string_view display_name = "Kestrova Backend Server";
constexpr std::string_view service_kind = "user-level";

// Gives, for instance, "Permission denied (os error 13)" for EACCES on Linux.
std::string fs_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// A non-zero exit code comes back as a value, not as an error, so each caller decides whether to
// check it or to discard the whole result.
std::expected<app::ChildExit, app::AppError> systemctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"systemctl", "--user"});
    return app::run_child(args);
}

// Runs one systemctl step whose failure ends the operation.
std::expected<void, ServiceError> required_step(std::vector<std::string> args) {
    // Built before the call, because args is moved into systemctl() and can't be read afterwards.
    std::string shown = "systemctl --user";
    for (const auto& a : args) shown += " " + a;
    auto result = systemctl(std::move(args));
    if (!result) return std::unexpected(ServiceError{result.error().message()});
    if (result->code != 0)
        return std::unexpected(ServiceError{shown + " failed: " + std::string(util::trim_ascii_space(result->err)) +
                                            std::string(util::trim_ascii_space(result->out))});
    return {};
}

std::string unit_text(const std::filesystem::path& exe, std::string_view host, std::uint16_t port) {
    std::string exec = systemd_quote(exe.string());
    for (std::string_view a : {std::string_view("--host"), host, std::string_view("--port")})
        exec += " " + systemd_quote(a);
    exec += " " + systemd_quote(std::to_string(port)) + " " + systemd_quote("--no-open");
    return "[Unit]\n"
           "Description=" +
           std::string(display_name) +
           "\n"
           "\n"
           "[Service]\n"
           "ExecStart=" +
           exec +
           "\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

// Replaced whole, so a unit is never half written.
std::expected<void, ServiceError> write_unit(const std::filesystem::path& path, const std::string& text) {
    auto fail = [&](const std::error_code& ec) {
        return std::unexpected(ServiceError{"Failed to write " + path.string() + ": " + fs_error_text(ec)});
    };
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec);
    // systemd reads unit files as the user; others may read them too, as usual.
    if (auto replaced = platform::replace_file(path, text, {.mode = 0644}); !replaced)
        return fail(std::error_code(replaced.error().error, std::generic_category()));
    return {};
}

}  // namespace

// The quotes are always added, so a path with spaces stays one argument and an empty one is still
// passed. A line break has to become \n, since a raw one would end the ExecStart line. For
// example, 50% $x comes out as "50%% $$x".
std::string systemd_quote(std::string_view arg) {
    std::string out = "\"";
    for (char c : arg) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '%': out += "%%"; break;
        case '$': out += "$$"; break;
        default: out.push_back(c);
        }
    }
    return out + "\"";
}

std::expected<std::filesystem::path, ServiceError> unit_path() {
    std::filesystem::path base;
    // An empty or relative XDG_CONFIG_HOME is skipped as if unset, and the home folder is used
    // instead.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (auto home = platform::home_dir()) {
        base = *home / ".config";
    } else {
        return std::unexpected(ServiceError{"Could not determine the systemd user unit folder: HOME is not set"});
    }
    return base / "systemd" / "user" / std::string(unit_name);
}

std::expected<std::filesystem::path, ServiceError> running_executable() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ServiceError{fs_error_text(ec)});
    return exe;
}

std::expected<void, ServiceError> install_logon_task(std::string_view host, std::uint16_t port, std::ostream& out) {
    auto exe = running_executable();
    if (!exe) return std::unexpected(exe.error());
    auto path = unit_path();
    if (!path) return std::unexpected(path.error());

    out << "Installing " << display_name << " as a " << service_kind << " service...\n";
    out << "  Binary : " << exe->string() << "\n";
    out << "  Address: http://" << host << ":" << port << "\n";

    // A unit left by an earlier install keeps running with its old arguments
    // unless it is stopped first; "enable --now" then starts the new one.
    (void)systemctl({"stop", std::string(unit_name)});
    if (auto w = write_unit(*path, unit_text(*exe, host, port)); !w) return w;
    // The manager has to read the new file before it starts the unit. Enabling is tried only after
    // a good reload, so `enabled` ends up holding the first failure.
    auto enabled = required_step({"daemon-reload"});
    if (enabled) enabled = required_step({"enable", "--now", std::string(unit_name)});
    if (!enabled) {
        // Leave no unit behind that the user manager never took on.
        std::error_code ec;
        // An error from the removal is dropped, so that the caller sees the systemctl failure that
        // led here.
        std::filesystem::remove(*path, ec);
        (void)systemctl({"daemon-reload"});
        return enabled;
    }

    out << "Installed systemd --user unit '" << unit_name << "'.\n";
    out << "The server starts automatically at user logon and is running now.\n";
    out << "Status : systemctl --user status " << unit_name << "\n";
    out << "Stop   : systemctl --user stop   " << unit_name << "\n";
    out << "Remove : " << exe->string() << " --uninstall-service\n";
    out.flush();
    return {};
}

std::expected<void, ServiceError> install_logon_task(std::string_view host, std::uint16_t port) {
    return install_logon_task(host, port, std::cout);
}

std::expected<void, ServiceError> uninstall_logon_task(std::ostream& out) {
    out << "Uninstalling " << display_name << " " << service_kind << " service...\n";
    out.flush();
    auto path = unit_path();
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    // symlink_status() looks at the link itself, so a unit path that is a dangling symlink still
    // counts as present.
    if (!std::filesystem::exists(std::filesystem::symlink_status(*path, ec))) {
        out << "No systemd --user unit '" << unit_name << "' found \u2014 nothing to remove.\n";
        return {};
    }
    // Disabling comes before the deletion; if it fails, the file stays and the uninstall can be
    // run again.
    if (auto r = required_step({"disable", "--now", std::string(unit_name)}); !r) return r;
    std::filesystem::remove(*path, ec);
    if (ec) return std::unexpected(ServiceError{"Failed to remove " + path->string() + ": " + fs_error_text(ec)});
    (void)systemctl({"daemon-reload"});
    out << "Removed systemd --user unit '" << unit_name << "'.\n";
    out.flush();
    return {};
}

std::expected<void, ServiceError> uninstall_logon_task() { return uninstall_logon_task(std::cout); }

bool logon_task_registered() {
    auto result = systemctl({"is-enabled", std::string(unit_name)});
    return result && result->code == 0;
}

}  // namespace kestrova::service
