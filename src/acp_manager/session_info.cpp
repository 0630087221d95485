#include "acp_manager/session_info.hpp"

namespace kestrova::acp_manager {

namespace {

Json or_null(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }

void describe(Json& out, const std::string& acp_session_id, const std::string& method,
              const std::optional<Json>& agent_info, const std::optional<Json>& modes,
              const std::optional<Json>& config_options, const std::optional<Json>& commands,
              const std::optional<Json>& models) {
    out["acpSessionId"] = acp_session_id;
    out["sessionResumeMethod"] = method;
    out["agentInfo"] = or_null(agent_info);
    out["modes"] = or_null(modes);
    out["configOptions"] = or_null(config_options);
    out["commands"] = or_null(commands);
    if (models) out["models"] = *models;
}

}  // namespace

Json to_json(const AcpSessionInfo& info) {
    Json out = Json::object();
    out["sessionId"] = info.session_id;
    describe(out, info.acp_session_id, info.session_resume_method, info.agent_info, info.modes, info.config_options,
             info.commands, info.models);
    return out;
}

Json to_json(const AuthenticatedSession& session) {
    Json out = Json::object();
    describe(out, session.acp_session_id, session.session_resume_method, session.agent_info, session.modes,
             session.config_options, session.commands, session.models);
    return out;
}

}  // namespace kestrova::acp_manager
