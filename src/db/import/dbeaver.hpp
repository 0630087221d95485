#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "db/error.hpp"
#include "db/import/discovered.hpp"

// DBeaver's data-sources.json: the "connections" object, one connection per
// member of a known provider. Its credentials file is never opened. Blocks:
// call it on the blocking pool.
namespace kestrova::db::import::dbeaver {

std::expected<std::vector<DiscoveredConnection>, DbError> read_connections(const std::filesystem::path& path);

}  // namespace kestrova::db::import::dbeaver
