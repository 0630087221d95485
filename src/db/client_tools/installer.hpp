#pragma once

#include <chrono>
#include <expected>
#include <filesystem>

#include "db/client_tools/catalog.hpp"
#include "db/error.hpp"
#include "util/awaitable.hpp"

// Installing a catalog version into the per-user client-tool cache: download
// the archive, check its SHA-256 against the catalog (an archive without a
// staged digest is refused), unpack it into a temporary sibling folder and
// rename that into place, so a failed install leaves nothing half-installed.
namespace kestrova::db::client_tools {

struct InstallOptions {
    // Only tests serve archives over plain HTTP.
    bool allow_plain_http = false;
    std::chrono::seconds timeout{300};
};

// The installed dump program. A version already installed answers at once;
// installs of one version run one at a time.
Task<std::expected<std::filesystem::path, DbError>> install(CliToolVersion version, InstallOptions options);
Task<std::expected<std::filesystem::path, DbError>> install(CliToolVersion version);

}  // namespace kestrova::db::client_tools
