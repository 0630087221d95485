#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/client_tools/catalog.hpp"
#include "db/error.hpp"
#include "settings/cli_tools.hpp"
#include "util/awaitable.hpp"

// Finding the client programs that backups and restores run: the user's path
// overrides, the copy installed into the per-user cache, the search path and,
// for PostgreSQL, the folder of the system's PostgreSQL 15 client programs.
// Nothing is cached: every call looks again.
namespace kestrova::settings {
class SettingsHandle;
}

namespace kestrova::db::client_tools {

// Replaces the process-wide copy of the overrides (start-up and every settings update).
Task<void> set_cli_tools_config(settings::CliToolsConfig config);
// Start-up: hands the saved overrides to the lookups.
Task<void> cli_tools_init_task(std::shared_ptr<settings::SettingsHandle> settings);

// Where the lookups look besides the overrides; tests point them elsewhere.
struct ToolSources {
    // The search path; unset: the process's PATH at the time of the call.
    std::optional<std::string> search_path;
    // The PostgreSQL folder fixed at build time; empty: none.
    std::filesystem::path postgres_bin_dir = default_postgres_bin_dir();
    // Skips the per-user cache.
    bool use_cache = true;

    static std::filesystem::path default_postgres_bin_dir();
};

// The package's dump program (pg_dump; mariadb-dump or mysqldump; mongodump),
// or the driver-kind "<Variant> not available — install via the CLI tools dialog".
Task<std::expected<std::filesystem::path, DbError>> resolve_dump_tool(CliTool tool, ToolSources sources);
Task<std::expected<std::filesystem::path, DbError>> resolve_dump_tool(CliTool tool);
// Another program of the package ("psql", "pg_restore", "mariadb",
// "mongorestore"): its override, else beside the dump program, else on the search path.
Task<std::expected<std::filesystem::path, DbError>> resolve_named_tool(std::string name, CliTool tool,
                                                                       ToolSources sources);
Task<std::expected<std::filesystem::path, DbError>> resolve_named_tool(std::string name, CliTool tool);

}  // namespace kestrova::db::client_tools
