#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "record/schema.hpp"
#include "util/status_error.hpp"

namespace kestrova::agents {

// One Markdown agent definition of ".claude/agents" in a project or the home folder.
struct AgentDefinitionEntry {
    std::string name;  // the file's stem, or "sub:stem" for a file in a subfolder
    std::string description;
    std::string source;  // "workspace" or "user"
};

// Both folders, the project's first (its names hide the user's); sorted by
// name, byte by byte. Blocking.
std::vector<AgentDefinitionEntry> list_agent_definitions(const std::filesystem::path& project,
                                                         const std::filesystem::path& home);
std::string agent_definitions_json(const std::vector<AgentDefinitionEntry>& entries);

// An error of the deletion with its HTTP status.
using AgentDefinitionError = util::StatusError;

// Checks of the request, before anything touches the disk.
std::expected<void, AgentDefinitionError> check_delete_request(std::string_view source, std::string_view name);

// Removes "<base>/.claude/agents/<name>.md" of the source's base folder (the
// project or the home folder). The file, links resolved, must lie in the
// canonical ".claude/agents" folder of that base. Blocking.
std::expected<void, AgentDefinitionError> delete_agent_definition(std::string_view source,
                                                                  const std::filesystem::path& project,
                                                                  const std::filesystem::path& home,
                                                                  std::string_view name);

}  // namespace kestrova::agents

namespace kestrova::record {

template <>
struct Schema<agents::AgentDefinitionEntry> {
    using R = agents::AgentDefinitionEntry;
    static constexpr std::string_view type_name = "AgentDefinitionEntry";
    static constexpr auto fields = record::fields(field("name", &R::name), field("description", &R::description),
                                                  field("source", &R::source));
};

}  // namespace kestrova::record
