/*
 * Walks a fixed list of store paths, each paired with the reader that understands it. The folders
 * come in from the caller, so discover itself looks at no environment variable. A store that is
 * missing, fails to read or holds no connection adds nothing and does not stop the ones after it.
 */
#include "db/import/discover.hpp"

#include <cstdlib>
#include <functional>
#include <system_error>

#include "db/import/beekeeper.hpp"
#include "db/import/dbeaver.hpp"
#include "db/import/discovered.hpp"
#include "db/import/tableplus.hpp"

namespace kestrova::db::import {

namespace {

namespace fs = std::filesystem;

using Reader = std::function<std::expected<std::vector<DiscoveredConnection>, DbError>(const fs::path&)>;

struct Candidate {
    ImportSource source;
    const char* name;
    fs::path path;
    Reader read;
};

// An empty variable counts as unset. With HOME=/home/u and no XDG_CONFIG_HOME the result is
// /home/u/.config; without HOME as well it is the relative path .config.
fs::path folder_from(const char* variable, const char* below_home) {
    if (const char* value = std::getenv(variable); value && *value) return value;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "") / below_home;
}

}  // namespace

ToolFolders tool_folders_from_environment() {
    return {folder_from("XDG_CONFIG_HOME", ".config"), folder_from("XDG_DATA_HOME", ".local/share")};
}

std::vector<DiscoveredSource> discover(const ToolFolders& folders) {
    const Candidate candidates[] = {
        {ImportSource::table_plus, "TablePlus", folders.config / "com.tinyapp.TablePlus/Connections.db",
         tableplus::read_connections},
        {ImportSource::d_beaver, "DBeaver", folders.data / "DBeaverData/workspace6/General/.dbeaver/data-sources.json",
         dbeaver::read_connections},
        {ImportSource::beekeeper, "Beekeeper Studio", folders.config / "beekeeper-studio/app.db",
         beekeeper::read_connections},
    };
    std::vector<DiscoveredSource> sources;
    for (const auto& candidate : candidates) {
        std::error_code error;
        // The error_code form does not throw on a path that cannot be examined; such a store
        // counts as absent.
        if (!fs::exists(candidate.path, error)) continue;
        auto connections = candidate.read(candidate.path);
        if (!connections || connections->empty()) continue;
        sources.push_back({candidate.source, candidate.name, candidate.path.string(), std::move(*connections)});
    }
    return sources;
}

}  // namespace kestrova::db::import
