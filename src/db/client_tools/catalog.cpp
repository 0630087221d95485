/*
 * Holds the built-in table of client-tool packages and answers which version fits the running
 * build and where it lives on disk. The catalog is plain data rebuilt by each call, so callers own
 * what they get and there is no shared state to lock. A lookup walks the entries for a tool and
 * picks a version for the platform compiled in. The path functions then turn that version into an
 * install folder and a program path without touching the disk. The text functions map enum values
 * to fixed spellings.
 */
#include "db/client_tools/catalog.hpp"

#include "platform/config_dir.hpp"

namespace kestrova::db::client_tools {

namespace {

constexpr std::string_view mariadb_server = "https://archive.mariadb.org";
constexpr std::string_view mongodb_server = "https://fastdl.mongodb.org";
constexpr std::string_view postgres_server = "https://get.enterprisedb.com";

// Joins server and path by plain concatenation, so the path must start with a slash. The binary
// path must be relative and include the archive's own top folder, because it is later appended to
// the install folder.
CliToolVersion version(CliTool tool, std::string_view number, ToolPlatform platform, std::string_view server,
                       std::string_view path, std::string_view binary, ArchiveKind kind) {
    return CliToolVersion{tool, std::string(number), platform, std::string(server) + std::string(path),
                          "",   std::string(binary), kind};
}

platform::CliToolFamily family_of(CliTool tool) {
    switch (tool) {
    case CliTool::mariadb_client: return platform::CliToolFamily::mariadb;
    case CliTool::mongo_tools: return platform::CliToolFamily::mongo_tools;
    case CliTool::postgres_client: return platform::CliToolFamily::postgres;
    }
    // Reached only by a value outside the enumerators, since each named tool returns above. A new
    // tool needs its own case, or it would share the PostgreSQL cache family.
    return platform::CliToolFamily::postgres;
}

}  // namespace

// The choice is made at compile time: an ARM64 build reports linux_arm64 and any other build
// reports linux_x64. The Windows and macOS catalog rows therefore never match in this lookup.
ToolPlatform current_platform() {
#if defined(__aarch64__)
    return ToolPlatform::linux_arm64;
#else
    return ToolPlatform::linux_x64;
#endif
}

// These spellings match the names listed in EnumSchema for CliTool, so both must change together.
std::string_view tool_text(CliTool tool) {
    switch (tool) {
    case CliTool::mariadb_client: return "mariadb-client";
    case CliTool::mongo_tools: return "mongo-tools";
    case CliTool::postgres_client: return "postgres-client";
    }
    return "";
}

// This spelling ends up in the "not available" errors of the lookups and in the install lock key,
// so two tools must not share one.
std::string_view tool_variant_name(CliTool tool) {
    switch (tool) {
    case CliTool::mariadb_client: return "MariadbClient";
    case CliTool::mongo_tools: return "MongoTools";
    case CliTool::postgres_client: return "PostgresClient";
    }
    return "";
}

std::string_view platform_text(ToolPlatform platform) {
    switch (platform) {
    case ToolPlatform::windows_x64: return "windows-x64";
    case ToolPlatform::macos_arm64: return "macos-arm64";
    case ToolPlatform::macos_x64: return "macos-x64";
    case ToolPlatform::linux_x64: return "linux-x64";
    case ToolPlatform::linux_arm64: return "linux-arm64";
    }
    return "";
}

std::string_view platform_variant_name(ToolPlatform platform) {
    switch (platform) {
    case ToolPlatform::windows_x64: return "WindowsX64";
    case ToolPlatform::macos_arm64: return "MacosArm64";
    case ToolPlatform::macos_x64: return "MacosX64";
    case ToolPlatform::linux_x64: return "LinuxX64";
    case ToolPlatform::linux_arm64: return "LinuxArm64";
    }
    return "";
}

std::string_view archive_kind_text(ArchiveKind kind) {
    switch (kind) {
    case ArchiveKind::zip: return "zip";
    case ArchiveKind::tar_gz: return "tar-gz";
    case ArchiveKind::tgz: return "tgz";
    }
    return "";
}

// Order matters inside an entry: for one platform the row listed last wins, so a newer version
// goes below the older one. A version number appears in the number, the URL and the binary path,
// and all three have to be updated together.
std::vector<CliToolEntry> catalog() {
    using enum ToolPlatform;
    const auto maria = CliTool::mariadb_client;
    const auto mongo = CliTool::mongo_tools;
    const auto pg = CliTool::postgres_client;
    return {
        CliToolEntry{
            maria,
            "MariaDB client (mariadb-dump)",
            "GPLv2 — subprocess only, never bundled",
            {
                version(maria, "11.4.4", windows_x64, mariadb_server,
                        "/mariadb-11.4.4/winx64-packages/mariadb-11.4.4-winx64.zip",
                        "mariadb-11.4.4-winx64/bin/mariadb-dump.exe", ArchiveKind::zip),
                version(maria, "11.4.4", linux_x64, mariadb_server,
                        "/mariadb-11.4.4/bintar-linux-systemd-x86_64/mariadb-11.4.4-linux-systemd-x86_64.tar.gz",
                        "mariadb-11.4.4-linux-systemd-x86_64/bin/mariadb-dump", ArchiveKind::tar_gz),
                version(maria, "11.4.4", macos_arm64, mariadb_server,
                        "/mariadb-11.4.4/bintar-macos-arm64/mariadb-11.4.4-macos-arm64.tar.gz",
                        "mariadb-11.4.4-macos-arm64/bin/mariadb-dump", ArchiveKind::tar_gz),
            },
        },
        CliToolEntry{
            mongo,
            "MongoDB Database Tools",
            "Apache 2.0",
            {
                version(mongo, "100.10.0", windows_x64, mongodb_server,
                        "/tools/db/mongodb-database-tools-windows-x86_64-100.10.0.zip",
                        "mongodb-database-tools-windows-x86_64-100.10.0/bin/mongodump.exe", ArchiveKind::zip),
                version(mongo, "100.10.0", linux_x64, mongodb_server,
                        "/tools/db/mongodb-database-tools-ubuntu2204-x86_64-100.10.0.tgz",
                        "mongodb-database-tools-ubuntu2204-x86_64-100.10.0/bin/mongodump", ArchiveKind::tgz),
                version(mongo, "100.10.0", macos_arm64, mongodb_server,
                        "/tools/db/mongodb-database-tools-macos-arm64-100.10.0.zip",
                        "mongodb-database-tools-macos-arm64-100.10.0/bin/mongodump", ArchiveKind::zip),
            },
        },
        CliToolEntry{
            pg,
            "PostgreSQL client tools",
            "PostgreSQL License (BSD-like) — bundled",
            {
                version(pg, "17.0", windows_x64, postgres_server,
                        "/postgresql/postgresql-17.0-1-windows-x64-binaries.zip", "pgsql/bin/pg_dump.exe",
                        ArchiveKind::zip),
            },
        },
    };
}

std::optional<CliToolVersion> version_for_current_platform(CliTool tool) {
    return version_for_current_platform(catalog(), tool);
}

// Yields none both when the tool has no entry and when its entry has no row for this platform. On
// a linux_x64 build, mongo_tools gives 100.10.0, while postgres_client gives none because its
// single row is for windows_x64.
std::optional<CliToolVersion> version_for_current_platform(const std::vector<CliToolEntry>& entries, CliTool tool) {
    for (const auto& entry : entries) {
        if (entry.tool != tool) continue;
        // Walking backwards returns the last matching row without comparing version numbers.
        for (auto it = entry.versions.rbegin(); it != entry.versions.rend(); ++it)
            if (it->platform == current_platform()) return *it;
        // Only the first entry of a tool is consulted; a second entry for the same tool would
        // never be reached.
        return std::nullopt;
    }
    return std::nullopt;
}

std::filesystem::path install_folder(const CliToolVersion& version) {
    return platform::cli_cache_dir(family_of(version.tool), version.version);
}

// The subpath must stay relative, because joining an absolute path would discard the install
// folder. This path is computed only, so callers check for themselves that the program exists.
std::filesystem::path installed_program(const CliToolVersion& version) {
    return install_folder(version) / version.binarySubpath;
}

}  // namespace kestrova::db::client_tools
