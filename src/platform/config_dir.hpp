#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace kestrova::platform {

inline constexpr std::string_view config_dir_missing_message =
    "Could not determine config directory. Ensure HOME (Unix) or APPDATA (Windows) is set.";

// The user's home folder: $HOME when it is an absolute path, else the
// password database's entry for the real user.
std::optional<std::filesystem::path> home_dir();
// The same, or "/" when there is none (a starting folder is always needed).
std::filesystem::path home_dir_or_root();

// $XDG_CONFIG_HOME/kestrova, else <home>/.config/kestrova; nothing is created.
std::optional<std::filesystem::path> find_config_dir();

// The same, or the process stops with config_dir_missing_message.
std::filesystem::path config_dir();

// Creates `dir` with every missing parent; folders made here are private to
// the user (0700), since the configuration folder holds secrets.
std::expected<void, std::error_code> create_private_dir(const std::filesystem::path& dir);

// Folders inside the configuration folder, created when missing.
std::expected<std::filesystem::path, std::error_code> acp_history_dir();
std::expected<std::filesystem::path, std::error_code> sounds_dir();

// Where one release of the database client tools is unpacked; not created.
enum class CliToolFamily { mariadb, mongo_tools, postgres };
std::filesystem::path cli_cache_dir(CliToolFamily family, std::string_view version);

}  // namespace kestrova::platform
