#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/client_tools/catalog.hpp"
#include "db/error.hpp"

// Unpacking a downloaded client-tool archive. No entry leaves the target
// folder, and no link is created or followed: entries with unsafe names and
// link entries are skipped. Files keep their execute bits (the programs must
// run); nothing else of an entry's attributes is applied.
namespace kestrova::db::client_tools {

// The relative path an entry name unpacks to, or none when the entry is skipped.
// ZIP names: "/" and "\" separate, a drive or root in front is dropped, ".."
// climbs back but never above the top. TAR names: the root is dropped and any
// ".." skips the entry.
std::optional<std::filesystem::path> safe_entry_path(std::string_view name, ArchiveKind kind);

// Blocking. Reads the archive file open as `archive_fd` from its start, a
// piece at a time. `folder` must be a fresh folder of the caller's, holding no
// links. Failures: "open zip: ", "zip entry: " (driver) or an io error for
// ZIP; "untar: " for TAR.
std::expected<void, DbError> extract_archive(int archive_fd, const std::filesystem::path& folder, ArchiveKind kind);

}  // namespace kestrova::db::client_tools
