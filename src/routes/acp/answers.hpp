#pragma once

// Answers of the agent-session routes.

#include <optional>
#include <string>
#include <vector>

#include "record/schema.hpp"

namespace kestrova::routes::acp {

struct AcpAgent {
    std::string id;
    std::string name;
    std::string command;
    std::optional<std::string> icon;
};

struct CommandLookup {
    bool found = false;
    std::optional<std::string> path;
};

struct InstalledRegistryAgent {
    bool installed = true;
    std::string agentId;
    std::string name;
    std::string prefetchStatus;
};

// One stored session of a project; its folder is not kept, so `cwd` is empty.
struct StoredAcpSession {
    std::string sessionId;
    std::string cwd;
    std::string title;
    std::optional<std::string> updatedAt;
    std::optional<std::string> acpSessionId;
};

}  // namespace kestrova::routes::acp

namespace kestrova::record {

template <>
struct Schema<routes::acp::AcpAgent> {
    using R = routes::acp::AcpAgent;
    static constexpr std::string_view type_name = "AcpAgent";
    static constexpr auto fields = record::fields(field("id", &R::id), field("name", &R::name),
                                                  field("command", &R::command), field("icon", &R::icon));
};
template <>
struct Schema<routes::acp::CommandLookup> {
    using R = routes::acp::CommandLookup;
    static constexpr std::string_view type_name = "CommandLookup";
    static constexpr auto fields = record::fields(field("found", &R::found), field("path", &R::path));
};
template <>
struct Schema<routes::acp::InstalledRegistryAgent> {
    using R = routes::acp::InstalledRegistryAgent;
    static constexpr std::string_view type_name = "InstalledRegistryAgent";
    static constexpr auto fields = record::fields(field("installed", &R::installed), field("agentId", &R::agentId),
                                                  field("name", &R::name), field("prefetchStatus", &R::prefetchStatus));
};
template <>
struct Schema<routes::acp::StoredAcpSession> {
    using R = routes::acp::StoredAcpSession;
    static constexpr std::string_view type_name = "StoredAcpSession";
    static constexpr auto fields =
        record::fields(field("sessionId", &R::sessionId), field("cwd", &R::cwd), field("title", &R::title),
                       field("updatedAt", &R::updatedAt), field("acpSessionId", &R::acpSessionId));
};

}  // namespace kestrova::record
