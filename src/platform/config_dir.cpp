/*
 * Resolves the per-user folders from the environment and the password database, and creates those
 * that must exist. Each lookup tries its sources in order, and config_dir ends the process when
 * none is left. The subfolder helpers go through config_dir, so they can exit as well as return an
 * error. Nothing is cached: a changed environment shows in the next call.
 */
#include "platform/config_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace kestrova::platform {

namespace {

std::optional<std::filesystem::path> absolute_env_path(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as unset too, since its first character is the terminator and not '/'.
    if (!value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::expected<std::filesystem::path, std::error_code> config_subdir(std::string_view name) {
    auto dir = config_dir() / name;
    if (auto made = create_private_dir(dir); !made) return std::unexpected(made.error());
    return dir;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    if (auto home = absolute_env_path("HOME")) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system states no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user gives 0 with `found` null, so both are tested. pw_dir points into `buffer`,
    // which is why a path is copied out of it.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

std::filesystem::path home_dir_or_root() { return home_dir().value_or("/"); }

std::optional<std::filesystem::path> find_config_dir() {
    if (auto xdg = absolute_env_path("XDG_CONFIG_HOME")) return *xdg / "kestrova";
    if (auto home = home_dir()) return *home / ".config" / "kestrova";
    return std::nullopt;
}

std::filesystem::path config_dir() {
    if (auto dir = find_config_dir()) return *dir;
    std::cerr << config_dir_missing_message << std::endl;
    std::exit(101);
}

std::expected<void, std::error_code> create_private_dir(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    // For "/a/b" the parts are "/", "a" and "b", so mkdir gets "/", "/a" and "/a/b" in turn.
    // Folders that exist keep their mode.
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    struct stat st {};
    // EEXIST also comes back for a plain file, so the end result is checked. stat follows links: a
    // link to a folder passes.
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    return {};
}

std::expected<std::filesystem::path, std::error_code> acp_history_dir() { return config_subdir("acp-history"); }

std::expected<std::filesystem::path, std::error_code> sounds_dir() { return config_subdir("sounds"); }

std::filesystem::path cli_cache_dir(CliToolFamily family, std::string_view version) {
    std::string_view name = family == CliToolFamily::mariadb       ? "mariadb"
                            : family == CliToolFamily::mongo_tools ? "mongo-tools"
                                                                   : "postgres";
    return config_dir() / "cli-cache" / (std::string(name) + "-" + std::string(version));
}

}  // namespace kestrova::platform
