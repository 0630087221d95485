#pragma once

// Bodies of the agent-session and session-tab routes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/ordered_map.hpp"
#include "record/schema.hpp"
#include "record/tristate.hpp"

namespace kestrova::settings {

// POST /api/acp/check-command
struct CheckCommandRequest {
    std::string command;
};

// POST /api/acp/test-agent
struct TestAgentRequest {
    std::string command;
    std::vector<std::string> args;
    record::OrderedMap<std::string> env;
};

// POST /api/acp/registry/install
struct InstallRegistryAgentRequest {
    std::string registryId;
};

// POST /api/acp/spawn
struct SpawnAcpRequest {
    std::string projectId;
    std::string agentId;
    std::optional<std::string> sessionId;
    std::optional<std::string> acpSessionId;
    std::optional<std::string> hydrateFromSessionId;
};

// POST /api/acp/{session_id}/authenticate
struct AuthenticateAcpRequest {
    std::string methodId;
};

// POST /api/projects/{id}/sessions
struct CreateSessionRequest {
    std::string cliType = "auggie";
    std::optional<std::string> agentId;
    std::optional<std::string> connectionMode;
    std::optional<std::string> sessionId;
};

// PATCH /api/sessions/{id}: null leaves `title` and `customTitle` unchanged
// and removes `acpSessionId`.
struct UpdateSessionRequest {
    std::optional<std::string> title;
    std::optional<bool> customTitle;
    record::Tristate<std::string> acpSessionId;
};

// PATCH /api/projects/{id}/tab-order
struct UpdateTabOrderRequest {
    std::vector<std::string> sessionIds;
};

// POST /api/auggie/spawn
struct SpawnAuggieRequest {
    std::string projectId;
    std::optional<std::string> sessionId;
    std::string cliType = "claude";
    bool fork = false;
    std::optional<std::uint16_t> rows;
    std::optional<std::uint16_t> cols;
};

}  // namespace kestrova::settings

namespace kestrova::record {

template <>
struct Schema<settings::CheckCommandRequest> {
    static constexpr std::string_view type_name = "CheckCommandRequest";
    static constexpr auto fields = record::fields(field("command", &settings::CheckCommandRequest::command, required));
};
template <>
struct Schema<settings::TestAgentRequest> {
    using R = settings::TestAgentRequest;
    static constexpr std::string_view type_name = "TestAgentRequest";
    static constexpr auto fields = record::fields(field("command", &R::command, required), field("args", &R::args),
                                                  field("env", &R::env));
};
template <>
struct Schema<settings::InstallRegistryAgentRequest> {
    static constexpr std::string_view type_name = "InstallRegistryAgentRequest";
    static constexpr auto fields = record::fields(
        field("registryId", &settings::InstallRegistryAgentRequest::registryId, required));
};
template <>
struct Schema<settings::SpawnAcpRequest> {
    using R = settings::SpawnAcpRequest;
    static constexpr std::string_view type_name = "SpawnAcpRequest";
    static constexpr auto fields = record::fields(
        field("projectId", &R::projectId, required), field("agentId", &R::agentId, required),
        field("sessionId", &R::sessionId, no_default), field("acpSessionId", &R::acpSessionId, no_default),
        field("hydrateFromSessionId", &R::hydrateFromSessionId, no_default));
};
template <>
struct Schema<settings::AuthenticateAcpRequest> {
    static constexpr std::string_view type_name = "AuthenticateAcpRequest";
    static constexpr auto fields = record::fields(
        field("methodId", &settings::AuthenticateAcpRequest::methodId, required));
};
template <>
struct Schema<settings::CreateSessionRequest> {
    using R = settings::CreateSessionRequest;
    static constexpr std::string_view type_name = "CreateSessionRequest";
    static constexpr auto fields = record::fields(
        field("cliType", &R::cliType), field("agentId", &R::agentId, no_default),
        field("connectionMode", &R::connectionMode, no_default), field("sessionId", &R::sessionId, no_default));
};
template <>
struct Schema<settings::UpdateSessionRequest> {
    using R = settings::UpdateSessionRequest;
    static constexpr std::string_view type_name = "UpdateSessionRequest";
    static constexpr auto fields = record::fields(field("title", &R::title, no_default),
                                                  field("customTitle", &R::customTitle, no_default),
                                                  field("acpSessionId", &R::acpSessionId));
};
template <>
struct Schema<settings::UpdateTabOrderRequest> {
    static constexpr std::string_view type_name = "UpdateTabOrderRequest";
    static constexpr auto fields = record::fields(
        field("sessionIds", &settings::UpdateTabOrderRequest::sessionIds, required));
};
template <>
struct Schema<settings::SpawnAuggieRequest> {
    using R = settings::SpawnAuggieRequest;
    static constexpr std::string_view type_name = "SpawnAuggieRequest";
    static constexpr auto fields = record::fields(
        field("projectId", &R::projectId, required), field("sessionId", &R::sessionId, no_default),
        field("cliType", &R::cliType), field("fork", &R::fork), field("rows", &R::rows, no_default),
        field("cols", &R::cols, no_default));
};

}  // namespace kestrova::record
