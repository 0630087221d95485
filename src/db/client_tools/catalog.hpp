#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/client_tools/cli_tool.hpp"

// The built-in catalog of the database vendors' client-program packages that
// the server can install into the per-user cache.
namespace kestrova::db::client_tools {

enum class ToolPlatform { windows_x64, macos_arm64, macos_x64, linux_x64, linux_arm64 };
enum class ArchiveKind { zip, tar_gz, tgz };

struct CliToolVersion {
    CliTool tool = CliTool::postgres_client;
    std::string version;
    ToolPlatform platform = ToolPlatform::linux_x64;
    std::string downloadUrl;
    // Expected SHA-256 of the archive in hexadecimal; empty: none staged.
    std::string sha256;
    // The dump program inside the unpacked archive, with forward slashes.
    std::string binarySubpath;
    ArchiveKind archiveKind = ArchiveKind::tar_gz;
};

struct CliToolEntry {
    CliTool tool = CliTool::postgres_client;
    std::string displayName;
    std::string license;
    std::vector<CliToolVersion> versions;
};

// The platform this server was built for.
ToolPlatform current_platform();

std::string_view tool_text(CliTool tool);          // "postgres-client"
std::string_view tool_variant_name(CliTool tool);  // "PostgresClient"
std::string_view platform_text(ToolPlatform platform);
std::string_view platform_variant_name(ToolPlatform platform);
std::string_view archive_kind_text(ArchiveKind kind);

// The whole catalog, built anew on every call.
std::vector<CliToolEntry> catalog();
// The last version of the tool's entry for the running platform, if any.
std::optional<CliToolVersion> version_for_current_platform(CliTool tool);
// The same in a given catalog.
std::optional<CliToolVersion> version_for_current_platform(const std::vector<CliToolEntry>& entries, CliTool tool);

// Where a version is unpacked: "cli-cache" of the configuration folder, then
// the tool's cache name, "-" and the version; created by nobody here.
std::filesystem::path install_folder(const CliToolVersion& version);
// The installed dump program of a version.
std::filesystem::path installed_program(const CliToolVersion& version);

}  // namespace kestrova::db::client_tools
