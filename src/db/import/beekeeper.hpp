#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "db/error.hpp"
#include "db/import/discovered.hpp"

// Beekeeper Studio's saved connections (its app.db, table saved_connection),
// read only and without any password column. Blocks: call it on the blocking pool.
namespace kestrova::db::import::beekeeper {

// Rows of a known engine in store order; a store without the table is an
// empty list; a store that cannot be opened is a driver error.
std::expected<std::vector<DiscoveredConnection>, DbError> read_connections(const std::filesystem::path& path);

}  // namespace kestrova::db::import::beekeeper
