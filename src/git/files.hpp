#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace kestrova::git {

// The whole file; the error of the failed open or read (a folder fails too).
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace kestrova::git
