#pragma once

#include <optional>
#include <string>
#include <vector>

#include "record/ordered_map.hpp"
#include "record/schema.hpp"
#include "settings/defaults.hpp"

namespace kestrova::settings {

// One agent definition: how to start one AI coding agent, in a terminal
// ("pty") or over the agent protocol ("acp").
struct AgentEntry {
    std::string id;
    std::string name;
    std::string mode = default_agent_mode();
    std::string command;
    std::vector<std::string> args;
    record::OrderedMap<std::string> env;
    std::optional<std::string> icon;
    bool builtin = false;
    std::optional<std::string> registryId;
    std::optional<std::string> registryVersion;

    friend bool operator==(const AgentEntry&, const AgentEntry&) = default;
};

// The four definitions every installation starts with: "builtin:claude",
// "builtin:auggie", "claude-acp", "auggie-acp".
std::vector<AgentEntry> default_agents();
// The two agent-protocol entries of the default list, in order.
std::vector<AgentEntry> default_chat_agents();

}  // namespace kestrova::settings

namespace kestrova::record {

template <>
struct Schema<settings::AgentEntry> {
    using A = settings::AgentEntry;
    static constexpr std::string_view type_name = "AgentEntry";
    static constexpr auto fields = record::fields(
        field("id", &A::id, required), field("name", &A::name, required), field("mode", &A::mode),
        field("command", &A::command, required), field("args", &A::args), field("env", &A::env),
        field("icon", &A::icon, no_default, omit_if_absent), field("builtin", &A::builtin),
        field("registryId", &A::registryId, no_default, omit_if_absent),
        field("registryVersion", &A::registryVersion, no_default, omit_if_absent));
};

}  // namespace kestrova::record
