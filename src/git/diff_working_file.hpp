#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "git/error.hpp"

// Working-tree files as the diff and conflict views read and write them.
// Blocking.
namespace kestrova::git {

// A zero byte among the first 8192 bytes.
bool looks_binary(std::string_view bytes);

// The whole file when it reads and is valid UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

struct WorkingFile {
    bool binary = false;  // a zero byte in the first read of up to 8192 bytes
    std::optional<std::string> text;
};

// A missing path is (false, nothing); "Cannot open file: ..." or "Cannot read
// file: ..." when the binary test cannot read it.
std::expected<WorkingFile, GitError> read_working_file(const std::filesystem::path& path);

// Creates or truncates the file and writes all of `content`.
std::expected<void, std::error_code> write_working_file(const std::filesystem::path& path, std::string_view content);

}  // namespace kestrova::git
