#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "db/error.hpp"

// The random secret behind the keys of the stored secrets: 32 bytes in a file
// of this user's configuration folder, readable by this user alone, made on
// first use.
namespace kestrova::db {

// The file's 32 bytes; the caller wipes them once used. Credential-kind
// failures read "<file>: <reason>" (a file of another owner or mode, or not
// 32 bytes long, is refused).
std::expected<std::string, DbError> read_key_secret(const std::filesystem::path& file);

}  // namespace kestrova::db
