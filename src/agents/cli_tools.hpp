#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_error.hpp"
#include "record/schema.hpp"

namespace kestrova::agents {

struct CliToolStatus {
    bool found = false;
    std::optional<std::string> path;  // only when found
};
struct CliStatus {
    CliToolStatus claude;
    CliToolStatus auggie;
};

// {"claude":{"found":...,"path":...},"auggie":{...}}; "path" only when found.
// The tools are looked up along `path_env` plus "<home>/.local/bin".
std::string cli_status_json(std::string_view path_env, const std::filesystem::path& home);

// What the installer runs in its terminal: the vendor's npm package installed
// into "<home>/.local" (its command lands in "<home>/.local/bin"). Nothing is
// downloaded and piped into a shell; npm checks the package against the
// registry's integrity data over verified TLS.
struct InstallCommand {
    std::string program;
    std::vector<std::string> args;
};
inline constexpr std::string_view claude_package = "@anthropic-ai/claude-code";

// git_not_found when git cannot be found on the search path.
std::expected<InstallCommand, AgentError> install_command(std::string_view path_env, const std::filesystem::path& home);

// After an install: when "<home>/.local/bin/claude" exists and the folder is
// not on the server's PATH, adds it there and logs
// "[cli_install] added <folder> to user PATH". Answers whether it added it.
bool add_local_bin_to_path(const std::filesystem::path& home);

}  // namespace kestrova::agents

namespace kestrova::record {

template <>
struct Schema<agents::CliToolStatus> {
    using R = agents::CliToolStatus;
    static constexpr std::string_view type_name = "CliToolStatus";
    static constexpr auto fields = record::fields(field("found", &R::found), field("path", &R::path, omit_if_absent));
};
template <>
struct Schema<agents::CliStatus> {
    using R = agents::CliStatus;
    static constexpr std::string_view type_name = "CliStatus";
    static constexpr auto fields = record::fields(field("claude", &R::claude), field("auggie", &R::auggie));
};

}  // namespace kestrova::record
