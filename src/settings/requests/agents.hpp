/*
 * Gives the agent and session routes, the registry document and the history files a typed form,
 * each a plain struct with a `Schema` that names its JSON keys. In a schema `required` marks keys
 * that must be present; without it a missing key leaves the member's initialiser or an empty
 * value. The requests are independent of each other, while the registry types nest: a response
 * lists agents, and each agent has a distribution with up to three ways to obtain it. Values whose
 * shape is not fixed here are carried as `RawJson`.
 */
#pragma once

// Bodies of the agent-session and session-tab routes, and the records of the
// agent registry document and of session history files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/ordered_map.hpp"
#include "record/raw_json.hpp"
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
    // The three optional ids are independent as far as the record goes: any combination can be
    // sent, including none, so the route has to decide which one takes precedence.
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
    // Differs from `SpawnAuggieRequest`, where a missing `cliType` becomes `claude`. The two
    // defaults are set separately, so changing one does not change the other.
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
    // With `{"title":null,"acpSessionId":null}` the title is empty, just as if it had not been
    // sent, yet the session id is marked as null. A `std::optional` could not tell that from a
    // missing key.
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
    // Sixteen bits, so 65535 is the largest size. An empty value means the client gave none, which
    // differs from sending 0.
    std::optional<std::uint16_t> rows;
    std::optional<std::uint16_t> cols;
};

struct NpxDistribution {
    std::string package;
    std::vector<std::string> args;
    record::OrderedMap<std::string> env;
};
// A type of its own without new members, which lets `npx` and `uvx` have separate schema names in
// spite of the same shape.
struct UvxDistribution : NpxDistribution {};

struct BinaryTarget {
    std::string archive;
    std::string cmd;
    std::vector<std::string> args;
    record::OrderedMap<std::string> env;
};

// No member is mandatory, so `{}` is a valid distribution, and code that installs an agent must be
// ready to find all three empty. More than one may also be present; no order of preference is set
// here.
struct RegistryDistribution {
    std::optional<NpxDistribution> npx;
    std::optional<UvxDistribution> uvx;
    std::optional<record::OrderedMap<BinaryTarget>> binary;  // by platform
};

struct RegistryAgent {
    std::string id;
    std::string name;
    std::string version;
    // A missing description becomes an empty string, whereas `repository`, `license` and `icon`
    // can still be told apart as absent.
    std::string description;
    std::optional<std::string> repository;
    std::vector<std::string> authors;
    std::optional<std::string> license;
    std::optional<std::string> icon;
    RegistryDistribution distribution;
};

// The public agent registry document.
struct RegistryResponse {
    std::string version;
    std::vector<RegistryAgent> agents;
};

// One message of a session history file; times in milliseconds since the epoch.
struct AcpHistoryMessage {
    std::string role;
    std::string content;
    // The initialiser serves messages built in code. In a file the key is required, so a missing
    // time is not read as 0.
    std::uint64_t timestamp = 0;
    std::optional<std::string> command;
    // Raw JSON, so the record does not fix whether this is a number or something else.
    record::RawJson exitCode;
};

// The stored history of one agent session.
struct AcpHistoryFile {
    // This list, `toolCalls` and `timeline` must be in the file even when they are empty, as `[]`.
    // A missing `isProcessing`, by contrast, reads as false.
    std::vector<AcpHistoryMessage> messages;
    std::vector<record::RawJson> toolCalls;
    std::vector<record::RawJson> timeline;
    record::RawJson usage;
    std::optional<std::uint64_t> updatedAt;
    bool isProcessing = false;
    std::optional<std::string> projectId;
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
    static constexpr auto fields =
        record::fields(field("command", &R::command, required), field("args", &R::args), field("env", &R::env));
};
template <>
struct Schema<settings::InstallRegistryAgentRequest> {
    static constexpr std::string_view type_name = "InstallRegistryAgentRequest";
    static constexpr auto fields =
        record::fields(field("registryId", &settings::InstallRegistryAgentRequest::registryId, required));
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
    static constexpr auto fields = record::fields(field("methodId", &settings::AuthenticateAcpRequest::methodId, required));
};
template <>
struct Schema<settings::CreateSessionRequest> {
    using R = settings::CreateSessionRequest;
    static constexpr std::string_view type_name = "CreateSessionRequest";
    static constexpr auto fields = record::fields(
        field("cliType", &R::cliType), field("agentId", &R::agentId, no_default),
        field("connectionMode", &R::connectionMode, no_default), field("sessionId", &R::sessionId, no_default));
};
// An empty object passes, since no key is required; it then stands for a request without changes.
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
    static constexpr auto fields = record::fields(field("sessionIds", &settings::UpdateTabOrderRequest::sessionIds, required));
};
// Just `projectId` has to be sent: `{"projectId":"p1"}` reads as `claude` without a fork, a
// session id or a terminal size.
template <>
struct Schema<settings::SpawnAuggieRequest> {
    using R = settings::SpawnAuggieRequest;
    static constexpr std::string_view type_name = "SpawnAuggieRequest";
    static constexpr auto fields = record::fields(
        field("projectId", &R::projectId, required), field("sessionId", &R::sessionId, no_default),
        field("cliType", &R::cliType), field("fork", &R::fork), field("rows", &R::rows, no_default),
        field("cols", &R::cols, no_default));
};
template <>
struct Schema<settings::NpxDistribution> {
    using R = settings::NpxDistribution;
    static constexpr std::string_view type_name = "NpxDistribution";
    static constexpr auto fields =
        record::fields(field("package", &R::package, required), field("args", &R::args), field("env", &R::env));
};
// Reuses the field list of the base, which works because pointers to members of `NpxDistribution`
// also apply to an object derived from it. A field added to the base's schema is therefore read
// for both kinds, while `type_name` keeps them apart by name.
template <>
struct Schema<settings::UvxDistribution> {
    static constexpr std::string_view type_name = "UvxDistribution";
    static constexpr auto fields = Schema<settings::NpxDistribution>::fields;
};
template <>
struct Schema<settings::BinaryTarget> {
    using R = settings::BinaryTarget;
    static constexpr std::string_view type_name = "BinaryTarget";
    static constexpr auto fields = record::fields(field("archive", &R::archive, required), field("cmd", &R::cmd, required),
                                                  field("args", &R::args), field("env", &R::env));
};
// Absent ways are left out on writing, so an agent offering just `npx` is written with that one
// key.
template <>
struct Schema<settings::RegistryDistribution> {
    using R = settings::RegistryDistribution;
    static constexpr std::string_view type_name = "RegistryDistribution";
    static constexpr auto fields = record::fields(field("npx", &R::npx, omit_if_absent),
                                                  field("uvx", &R::uvx, omit_if_absent),
                                                  field("binary", &R::binary, omit_if_absent));
};
template <>
struct Schema<settings::RegistryAgent> {
    using R = settings::RegistryAgent;
    static constexpr std::string_view type_name = "RegistryAgent";
    static constexpr auto fields = record::fields(
        field("id", &R::id, required), field("name", &R::name, required), field("version", &R::version, required),
        field("description", &R::description), field("repository", &R::repository), field("authors", &R::authors),
        field("license", &R::license), field("icon", &R::icon), field("distribution", &R::distribution, required));
};
// `version` is required but `agents` is not, so a document with a version and no list reads as an
// empty registry.
template <>
struct Schema<settings::RegistryResponse> {
    using R = settings::RegistryResponse;
    static constexpr std::string_view type_name = "RegistryResponse";
    static constexpr auto fields = record::fields(field("version", &R::version, required), field("agents", &R::agents));
};
// The two omission rules test different things: `command` is dropped when its optional is empty,
// while `exitCode` is not an optional and is dropped when its JSON value is null.
template <>
struct Schema<settings::AcpHistoryMessage> {
    using R = settings::AcpHistoryMessage;
    static constexpr std::string_view type_name = "AcpHistoryMessage";
    static constexpr auto fields = record::fields(
        field("role", &R::role, required), field("content", &R::content, required),
        field("timestamp", &R::timestamp, required), field("command", &R::command, omit_if_absent),
        field("exitCode", &R::exitCode, omit_if_null));
};
template <>
struct Schema<settings::AcpHistoryFile> {
    using R = settings::AcpHistoryFile;
    static constexpr std::string_view type_name = "AcpHistoryFile";
    static constexpr auto fields = record::fields(
        field("messages", &R::messages, required), field("toolCalls", &R::toolCalls, required),
        field("timeline", &R::timeline, required), field("usage", &R::usage), field("updatedAt", &R::updatedAt),
        field("isProcessing", &R::isProcessing), field("projectId", &R::projectId));
};

}  // namespace kestrova::record
