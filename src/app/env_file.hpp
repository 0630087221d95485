#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_error.hpp"

namespace kestrova::app {

struct EnvEntry {
    std::string name;
    std::string value;
};

// Reads dotenv text: `NAME=value` lines, an optional `export ` prefix, `#`
// comments, single quotes (literal), double quotes (with backslash escapes) and
// unquoted values (trimmed, ending at " #"). A leading UTF-8 byte-order mark is
// skipped. Parsing stops at the first line it cannot read; the entries before
// it are returned.
std::vector<EnvEntry> parse_env_text(std::string_view text);

// Loads the file into the process environment. A variable that already holds a
// readable value is kept, so the first definition in the file wins and the
// environment the process started with is never overridden. A missing or
// unopenable file is ignored. A file that another user could have written (not
// owned by this user, or writable by group or others) or that is no regular
// file is refused: its variables would reach every child the server starts.
// The error's message says why, as a phrase after the path.
std::expected<void, AppError> load_env_file(const std::filesystem::path& path);

// ".env" in the configuration folder.
std::filesystem::path env_file_in(const std::filesystem::path& config_dir);

}  // namespace kestrova::app
