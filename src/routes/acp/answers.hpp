/*
 * Pairs plain structs with Schema specialisations that tie each member to its JSON key, so a
 * handler fills a struct and the record writer turns it into the response body. The key strings
 * are what clients see: a member can be renamed as long as its string stays the same. Default
 * member values supply the fixed parts of an answer, such as the error type of a failed login.
 */
#pragma once

// Answers of the agent-session routes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/raw_json.hpp"
#include "record/schema.hpp"

namespace kestrova::routes::acp {

// One configured agent as the agent list shows it. list_agents fills it by position, so reordering
// the members would silently swap texts there.
struct AcpAgent {
    std::string id;
    std::string name;
    std::string command;
    std::optional<std::string> icon;
};

// Result of a command check. The default state already is the answer for a command that was not
// found, so the handler assigns only on a hit.
struct CommandLookup {
    bool found = false;
    std::optional<std::string> path;
};

// Answer to a completed registry install, also filled by position: the two ids and names are all
// strings, so a changed order would still compile.
struct InstalledRegistryAgent {
    bool installed = true;
    std::string agentId;
    std::string name;
    // Tells how fetching the package ahead of use ended; `installed` stays true whatever it says.
    std::string prefetchStatus;
};

// One stored session of a project; its folder is not kept, so `cwd` is empty.
struct StoredAcpSession {
    std::string sessionId;
    std::string cwd;
    std::string title;
    std::optional<std::string> updatedAt;
    // Comes from the settings' session entry with the same id, not from the stored history; absent
    // when there is no such entry or it has no value.
    std::optional<std::string> acpSessionId;
};

// 401 of a spawn whose agent wants a login first.
struct SpawnLoginRequired {
    std::string error;
    std::string errorType = "auth_required";
    // Kept as raw JSON, so the shape of the methods needs no schema here.
    record::RawJson authMethods;
    std::string connectionId;
    std::string agentCommand;
};

// 500 of a spawn that failed otherwise, sorted by its text.
struct SpawnFailed {
    std::string error;
    std::string errorType;
    std::string agentCommand;
};

// Answer for a login that did not succeed; the type is preset, so only the text has to be filled
// in.
struct LoginFailed {
    std::string error;
    std::string errorType = "auth_failed";
};

// A live connection's state; what the agent has not told yet is left out.
struct ConnectionStatus {
    // Preset because this struct describes a live connection only; for one that is gone the status
    // answer is {"alive":false}.
    bool alive = true;
    bool isProcessing = false;
    std::uint64_t lastSeq = 0;
    std::optional<record::RawJson> agentInfo;
    std::optional<record::RawJson> modes;
    std::optional<record::RawJson> configOptions;
    std::optional<record::RawJson> commands;
    std::optional<record::RawJson> models;
};

}  // namespace kestrova::routes::acp

namespace kestrova::record {

// The optional icon carries no omit_if_absent, unlike the optional members of ConnectionStatus.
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
    static constexpr auto fields = record::fields(field("sessionId", &R::sessionId), field("cwd", &R::cwd),
                                                  field("title", &R::title), field("updatedAt", &R::updatedAt),
                                                  field("acpSessionId", &R::acpSessionId));
};

template <>
struct Schema<routes::acp::SpawnLoginRequired> {
    using R = routes::acp::SpawnLoginRequired;
    static constexpr std::string_view type_name = "SpawnLoginRequired";
    static constexpr auto fields = record::fields(
        field("error", &R::error), field("errorType", &R::errorType), field("authMethods", &R::authMethods),
        field("connectionId", &R::connectionId), field("agentCommand", &R::agentCommand));
};
template <>
struct Schema<routes::acp::SpawnFailed> {
    using R = routes::acp::SpawnFailed;
    static constexpr std::string_view type_name = "SpawnFailed";
    static constexpr auto fields = record::fields(field("error", &R::error), field("errorType", &R::errorType),
                                                  field("agentCommand", &R::agentCommand));
};
template <>
struct Schema<routes::acp::LoginFailed> {
    using R = routes::acp::LoginFailed;
    static constexpr std::string_view type_name = "LoginFailed";
    static constexpr auto fields = record::fields(field("error", &R::error), field("errorType", &R::errorType));
};
// The first three keys are written in each answer, while the five marked omit_if_absent disappear
// when unset. A connection whose agent has told nothing yet gives
// {"alive":true,"isProcessing":false,"lastSeq":0}.
template <>
struct Schema<routes::acp::ConnectionStatus> {
    using R = routes::acp::ConnectionStatus;
    static constexpr std::string_view type_name = "ConnectionStatus";
    static constexpr auto fields = record::fields(
        field("alive", &R::alive), field("isProcessing", &R::isProcessing), field("lastSeq", &R::lastSeq),
        field("agentInfo", &R::agentInfo, omit_if_absent), field("modes", &R::modes, omit_if_absent),
        field("configOptions", &R::configOptions, omit_if_absent), field("commands", &R::commands, omit_if_absent),
        field("models", &R::models, omit_if_absent));
};

}  // namespace kestrova::record
