/*
 * Builds the default agent definitions and provides the record code that reads and writes them.
 * default_agents() lists the built-in terminal entries first and appends default_chat_agents(), so
 * the chat entries are defined in one place.
 */
#include "settings/agent.hpp"

#include "record/engine.hpp"

namespace kestrova::settings {

namespace {

// env, icon and the registry fields keep their AgentEntry defaults, so these entries start with no
// extra environment.
AgentEntry make_agent(std::string id, std::string name, std::string mode, std::string command,
                      std::vector<std::string> args, bool builtin) {
    AgentEntry a;
    a.id = std::move(id);
    a.name = std::move(name);
    a.mode = std::move(mode);
    a.command = std::move(command);
    a.args = std::move(args);
    a.builtin = builtin;
    return a;
}

}  // namespace

std::vector<AgentEntry> default_chat_agents() {
    return {make_agent("claude-acp", "Claude Code", "acp", "npx",
                       {"-y", "@agentclientprotocol/claude-agent-acp@latest"}, false),
            make_agent("auggie-acp", "Auggie", "acp", "auggie", {"--acp"}, false)};
}

std::vector<AgentEntry> default_agents() {
    std::vector<AgentEntry> agents{make_agent("builtin:claude", "Claude", "pty", "claude", {}, true),
                                   make_agent("builtin:auggie", "Auggie", "pty", "auggie", {}, true)};
    // The returned vector lives until the loop ends, so its entries can be moved out instead of
    // copied.
    for (auto& a : default_chat_agents()) agents.push_back(std::move(a));
    return agents;
}

}  // namespace kestrova::settings

KESTROVA_RECORD_READER(kestrova::settings::AgentEntry)
KESTROVA_RECORD_WRITER(kestrova::settings::AgentEntry)
KESTROVA_RECORD_READER(std::vector<kestrova::settings::AgentEntry>)
