#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "record/raw_json.hpp"
#include "settings/project.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {

class SettingsHandle;

// What an earlier version kept in its SQLite database `db.db`, in row order.
struct LegacyData {
    std::vector<SettingsProject> projects;
    std::vector<SettingsSession> sessions;
    std::vector<std::pair<std::string, record::RawJson>> layouts;  // project id, its saved layout
};

// Reads `db.db` read-only with three fixed queries; values count only in their
// own storage class (a text column wants valid UTF-8 text, an integer column
// an integer in range). Rows missing a required value are left out; a query
// that fails leaves its list short. Prints the counts line. nullopt when the
// file cannot be opened. Blocking.
std::optional<LegacyData> read_legacy_database(const std::filesystem::path& file);

// Imports `db.db` from the settings file's folder once, at start-up: projects
// and sessions whose ids are new are appended, the document is saved, and the
// file is renamed `db.db.migrated`. Every outcome is reported on the console.
Task<void> migrate_legacy_database(SettingsHandle& settings);

}  // namespace kestrova::settings
