/*
 * Turns a tool or program name into the path of an existing executable by trying sources in order
 * of preference. Dump programs are looked up through the override, the cache, the search path and,
 * for PostgreSQL, a folder fixed at build time. Other programs are looked for through their own
 * override, then next to the resolved dump program, then on the search path. The overrides live in
 * one process-wide slot behind a read-write lock, filled at start-up and replaced as a whole.
 * Before it is filled, lookups behave as if no override were set.
 */
#include "db/client_tools/resolve.hpp"

#include <cstdlib>
#include <vector>

#include "platform/config_dir.hpp"
#include "platform/find_program.hpp"
#include "platform/paths.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "util/async_rwlock.hpp"
#include "util/unicode_text.hpp"

#ifndef KESTROVA_POSTGRES_BIN_DIR
// Debian's PostgreSQL 15 client programs.
#define KESTROVA_POSTGRES_BIN_DIR "/usr/lib/postgresql/15/bin"
#endif

namespace kestrova::db::client_tools {

namespace fs = std::filesystem;

namespace {

struct ConfigSlot {
    util::AsyncRwLock lock;
    std::optional<settings::CliToolsConfig> config;  // guarded by lock
};

// The slot is built on first use, and C++ makes that safe when several threads arrive together.
ConfigSlot& config_slot() {
    static ConfigSlot slot;
    return slot;
}

using Field = std::optional<std::string> settings::CliToolsConfig::*;

// Returns a pointer to a member rather than a value, so the caller can pick the field first and
// read it later under the lock.
Field dump_override_field(CliTool tool) {
    switch (tool) {
    case CliTool::mariadb_client: return &settings::CliToolsConfig::mariadbDumpPathOverride;
    case CliTool::mongo_tools: return &settings::CliToolsConfig::mongodumpPathOverride;
    case CliTool::postgres_client: return &settings::CliToolsConfig::pgDumpPathOverride;
    }
    return nullptr;
}

// A name outside this list gives a null field, which read_override treats as no override, so the
// lookup goes on to the other sources.
Field named_override_field(std::string_view name) {
    if (name == "psql") return &settings::CliToolsConfig::psqlPathOverride;
    if (name == "pg_restore") return &settings::CliToolsConfig::pgRestorePathOverride;
    if (name == "mariadb") return &settings::CliToolsConfig::mariadbPathOverride;
    if (name == "mongorestore") return &settings::CliToolsConfig::mongorestorePathOverride;
    return nullptr;
}

// Order is preference: mysqldump is tried only when mariadb-dump is not found.
std::vector<std::string_view> dump_program_names(CliTool tool) {
    switch (tool) {
    case CliTool::mariadb_client: return {"mariadb-dump", "mysqldump"};
    case CliTool::mongo_tools: return {"mongodump"};
    case CliTool::postgres_client: return {"pg_dump"};
    }
    return {};
}

// The trimmed override, copied under the read lock; none when unset or blank.
Task<std::optional<fs::path>> read_override(Field field) {
    if (!field) co_return std::nullopt;
    auto& slot = config_slot();
    std::optional<std::string> text;
    {
        // The guard lives only in this block. The text is copied out because the configuration may
        // be replaced as soon as the lock is released.
        auto guard = co_await slot.lock.read();
        if (slot.config && (*slot.config).*field) text = *((*slot.config).*field);
    }
    if (!text) co_return std::nullopt;
    auto trimmed = text::trim_white_space(*text);
    if (trimmed.empty()) co_return std::nullopt;
    co_return fs::path(std::string(trimmed));
}

// A search path given in the sources replaces PATH entirely, even when it is empty. With neither
// available the result is none.
std::optional<fs::path> on_search_path(std::string_view name, const ToolSources& sources) {
    if (sources.search_path) return platform::find_program(name, *sources.search_path);
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    return platform::find_program(name, path);
}

}  // namespace

fs::path ToolSources::default_postgres_bin_dir() { return KESTROVA_POSTGRES_BIN_DIR; }

Task<void> set_cli_tools_config(settings::CliToolsConfig config) {
    auto& slot = config_slot();
    auto guard = co_await slot.lock.write();
    slot.config = std::move(config);
}

Task<void> cli_tools_init_task(std::shared_ptr<settings::SettingsHandle> settings) {
    // The copy is made in an inner block so that the settings document is let go before the slot's
    // write lock is awaited, and the two are not held together.
    settings::CliToolsConfig config;
    {
        auto doc = co_await settings->read();
        config = doc->databaseCliTools;
    }
    co_await set_cli_tools_config(std::move(config));
}

Task<std::expected<fs::path, DbError>> resolve_dump_tool(CliTool tool, ToolSources sources) {
    // An override that points to a missing file is not an error; the lookup moves on to the next
    // source.
    if (auto chosen = co_await read_override(dump_override_field(tool)); chosen && platform::path_exists(*chosen))
        co_return std::move(*chosen);
    if (sources.use_cache) {
        if (auto version = version_for_current_platform(tool)) {
            // The catalog only says where the program would be, so a version that was never
            // installed is passed over by the existence check.
            auto installed = installed_program(*version);
            if (platform::path_exists(installed)) co_return installed;
        }
    }
    for (auto name : dump_program_names(tool))
        if (auto found = on_search_path(name, sources)) co_return std::move(*found);
    // Comes last, so an override, a cached copy or a pg_dump on the search path takes precedence
    // over this folder.
    if (tool == CliTool::postgres_client && !sources.postgres_bin_dir.empty()) {
        auto bundled = sources.postgres_bin_dir / "pg_dump";
        if (platform::path_exists(bundled)) co_return bundled;
    }
    co_return std::unexpected(
        DbError::driver(std::string(tool_variant_name(tool)) + " not available — install via the CLI tools dialog"));
}

Task<std::expected<fs::path, DbError>> resolve_dump_tool(CliTool tool) {
    return resolve_dump_tool(tool, ToolSources{});
}

Task<std::expected<fs::path, DbError>> resolve_named_tool(std::string name, CliTool tool) {
    return resolve_named_tool(std::move(name), tool, ToolSources{});
}

// The dump program has to be found first, even if the named program is on the search path, so a
// failed dump lookup fails this call too. Preferring its folder keeps both programs from the same
// package.
Task<std::expected<fs::path, DbError>> resolve_named_tool(std::string name, CliTool tool, ToolSources sources) {
    if (auto chosen = co_await read_override(named_override_field(name)); chosen && platform::path_exists(*chosen))
        co_return std::move(*chosen);
    // The sources are copied rather than moved, because the search path is needed again below.
    auto resolving = resolve_dump_tool(tool, sources);
    auto dump = co_await std::move(resolving);
    if (!dump) co_return std::unexpected(dump.error());
    auto folder = dump->parent_path();
    // A bare relative override such as "pg_dump" has no folder part and ends here. With
    // "/opt/pg/bin/pg_dump", the name "psql" is looked for as "/opt/pg/bin/psql".
    if (folder.empty()) co_return std::unexpected(DbError::driver("no parent dir for " + dump->string()));
    if (auto beside = folder / name; platform::path_exists(beside)) co_return beside;
    if (auto found = on_search_path(name, sources)) co_return std::move(*found);
    co_return std::unexpected(DbError::driver(name + " not found alongside " + std::string(tool_variant_name(tool))));
}

}  // namespace kestrova::db::client_tools
