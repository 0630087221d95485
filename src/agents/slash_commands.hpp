#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "record/schema.hpp"

namespace kestrova::agents {

struct SlashCommand {
    std::string name;  // without the leading "/"
    std::string description;
    std::string source;  // "builtin", "workspace", "user", "opencode" or "plugin:<name>"
    std::string kind;    // "command" or "skill"
};

// The slash commands of a project: command files and skills of the project's
// and the user's folders (the first found for a name wins), then the built-ins
// whose names are still free; sorted by name, byte by byte. Blocking.
std::vector<SlashCommand> discover_slash_commands(const std::filesystem::path& project,
                                                  const std::filesystem::path& home);

std::string slash_commands_json(const std::vector<SlashCommand>& commands);

}  // namespace kestrova::agents

namespace kestrova::record {

template <>
struct Schema<agents::SlashCommand> {
    using R = agents::SlashCommand;
    static constexpr std::string_view type_name = "SlashCommand";
    static constexpr auto fields = record::fields(field("name", &R::name), field("description", &R::description),
                                                  field("source", &R::source), field("kind", &R::kind));
};

}  // namespace kestrova::record
