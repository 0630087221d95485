#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/error.hpp"
#include "db/import/discovered.hpp"

// TablePlus's saved connections (its Connections.db), read without assuming a
// schema: every table with a host, driver or database column gives at most 200
// rows, each field taken from the first candidate column that holds a value.
// Tables whose names suggest secrets are never queried and no password is
// taken. Blocks: call it on the blocking pool.
namespace kestrova::db::import::tableplus {

using RowMap = std::unordered_map<std::string, std::string>;

// The text of the first candidate column, exact names first, then names equal
// but for ASCII case; empty texts do not count.
std::optional<std::string> pick_field(const RowMap& row, std::initializer_list<std::string_view> candidates);

std::expected<std::vector<DiscoveredConnection>, DbError> read_connections(const std::filesystem::path& path);

}  // namespace kestrova::db::import::tableplus
