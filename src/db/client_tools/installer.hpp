#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "db/client_tools/catalog.hpp"
#include "db/error.hpp"
#include "util/awaitable.hpp"

// Installing a catalog version into the per-user client-tool cache: refuse a
// version without a staged SHA-256 before anything is fetched, stream the
// archive into an unnamed file of the cache folder under a size cap, check its
// SHA-256 against the catalog, unpack it into a temporary sibling folder and
// rename that into place, so a failed install leaves nothing half-installed.
namespace kestrova::db::client_tools {

struct InstallOptions {
    // Only tests serve archives over plain HTTP.
    bool allow_plain_http = false;
    std::chrono::seconds timeout{300};
    // A larger archive is refused as soon as it says so or grows past it.
    std::uint64_t max_download_bytes = std::uint64_t{2} << 30;
};

// The installed dump program. A version already installed answers at once;
// installs of one version run one at a time.
Task<std::expected<std::filesystem::path, DbError>> install(CliToolVersion version, InstallOptions options);
Task<std::expected<std::filesystem::path, DbError>> install(CliToolVersion version);

}  // namespace kestrova::db::client_tools
