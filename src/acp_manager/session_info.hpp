#pragma once

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "record/schema.hpp"

namespace kestrova::acp_manager {

using Json = nlohmann::ordered_json;

// How an agent session came about.
inline constexpr const char* resume_load = "load";
inline constexpr const char* resume_resume = "resume";
inline constexpr const char* resume_new = "new";
inline constexpr const char* resume_injected = "injected";

// The session a successful login opened.
struct AuthenticatedSession {
    std::string acp_session_id;
    std::string session_resume_method;
    std::optional<Json> agent_info;
    std::optional<Json> modes;
    std::optional<Json> config_options;
    std::optional<Json> commands;
    std::optional<Json> models;
};

// The description of an agent session that spawn_connection answers: the
// session together with the id the client addresses it by.
struct AcpSessionInfo : AuthenticatedSession {
    std::string session_id;
};

// The one answer of a connection to its spawner.
struct InitResult {
    struct Ready {
        AcpSessionInfo info;
    };
    struct AuthRequired {
        std::string message;
        Json auth_methods;  // array of {"id", "name", "description"}
    };
    struct Failed {
        std::string message;
    };
    std::variant<Ready, AuthRequired, Failed> value;
};

// Why spawn_connection gave no session. The spawn route sorts a Plain text
// by its content, so the texts are part of the interface.
struct SpawnError {
    struct AuthRequired {
        std::string message;
        Json auth_methods;
        std::string connection_id;
    };
    struct Plain {
        std::string message;
    };
    std::variant<AuthRequired, Plain> value;

    static SpawnError plain(std::string message) { return SpawnError{Plain{std::move(message)}}; }
};

}  // namespace kestrova::acp_manager

// Both answered with the keys in field order: absent members are null, except
// `models`, which is left out when absent.
namespace kestrova::record {

template <>
struct Schema<acp_manager::AuthenticatedSession> {
    using S = acp_manager::AuthenticatedSession;
    static constexpr std::string_view type_name = "AuthenticatedSession";
    static constexpr auto fields = record::fields(
        field("acpSessionId", &S::acp_session_id), field("sessionResumeMethod", &S::session_resume_method),
        field("agentInfo", &S::agent_info), field("modes", &S::modes), field("configOptions", &S::config_options),
        field("commands", &S::commands), field("models", &S::models, omit_if_absent));
};

template <>
struct Schema<acp_manager::AcpSessionInfo> {
    using I = acp_manager::AcpSessionInfo;
    using S = acp_manager::AuthenticatedSession;
    static constexpr std::string_view type_name = "AcpSessionInfo";
    static constexpr auto fields = record::fields(
        field("sessionId", &I::session_id), field("acpSessionId", &S::acp_session_id),
        field("sessionResumeMethod", &S::session_resume_method), field("agentInfo", &S::agent_info),
        field("modes", &S::modes), field("configOptions", &S::config_options), field("commands", &S::commands),
        field("models", &S::models, omit_if_absent));
};

}  // namespace kestrova::record
