/*
 * Pairs plain structs with Schema specializations that tie each JSON key to a member pointer and
 * mark some fields required or no_default. Handlers name a struct as the template argument of
 * http::json_body, which gives back either the filled struct or a response to send instead. The
 * key strings are the wire names, so renaming a member leaves the wire format alone while editing
 * a string changes it.
 */
#pragma once

// Bodies of the agent-session routes.

#include <optional>
#include <string>
#include <vector>

#include "record/ordered_map.hpp"
#include "record/schema.hpp"

namespace kestrova::routes::acp {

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
    // Looked up before projectId, so a request with both ids unknown is answered "Agent not
    // found".
    std::string agentId;
    // When given, it must pass is_history_file_id or spawn_acp answers 400; when absent, spawn_acp
    // makes a fresh UUID.
    std::optional<std::string> sessionId;
    std::optional<std::string> acpSessionId;
    std::optional<std::string> hydrateFromSessionId;
};

// POST /api/acp/{session_id}/authenticate
struct AuthenticateAcpRequest {
    std::string methodId;
};

}  // namespace kestrova::routes::acp

namespace kestrova::record {

// The specialization has to be declared before anything instantiates Schema for this struct, so it
// belongs in the header beside it.
template <>
struct Schema<routes::acp::CheckCommandRequest> {
    static constexpr std::string_view type_name = "CheckCommandRequest";
    static constexpr auto fields = record::fields(
        field("command", &routes::acp::CheckCommandRequest::command, required));
};
template <>
struct Schema<routes::acp::TestAgentRequest> {
    using R = routes::acp::TestAgentRequest;
    static constexpr std::string_view type_name = "TestAgentRequest";
    static constexpr auto fields = record::fields(field("command", &R::command, required), field("args", &R::args),
                                                  field("env", &R::env));
};
template <>
struct Schema<routes::acp::InstallRegistryAgentRequest> {
    static constexpr std::string_view type_name = "InstallRegistryAgentRequest";
    static constexpr auto fields = record::fields(
        field("registryId", &routes::acp::InstallRegistryAgentRequest::registryId, required));
};
template <>
struct Schema<routes::acp::SpawnAcpRequest> {
    using R = routes::acp::SpawnAcpRequest;
    static constexpr std::string_view type_name = "SpawnAcpRequest";
    static constexpr auto fields = record::fields(
        field("projectId", &R::projectId, required), field("agentId", &R::agentId, required),
        field("sessionId", &R::sessionId, no_default), field("acpSessionId", &R::acpSessionId, no_default),
        field("hydrateFromSessionId", &R::hydrateFromSessionId, no_default));
};
template <>
struct Schema<routes::acp::AuthenticateAcpRequest> {
    static constexpr std::string_view type_name = "AuthenticateAcpRequest";
    static constexpr auto fields = record::fields(
        field("methodId", &routes::acp::AuthenticateAcpRequest::methodId, required));
};

}  // namespace kestrova::record
