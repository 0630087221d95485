#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "db/error.hpp"
#include "util/awaitable.hpp"

// Whole files in and out of memory around the backup encryption, on the
// blocking pool. Bytes pass unchanged: no header, no encoding.
namespace kestrova::db::encrypt {

// The whole file; an empty file is an empty vector. Failures are the io kind.
Task<std::expected<std::vector<std::uint8_t>, DbError>> read_file(std::filesystem::path path);

// Creates or truncates the file and writes `content` to it, in place (a
// failure midway can leave a shortened file).
Task<std::expected<void, DbError>> write_file(std::filesystem::path path, std::vector<std::uint8_t> content);

}  // namespace kestrova::db::encrypt
