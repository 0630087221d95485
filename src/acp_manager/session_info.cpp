#include "acp_manager/session_info.hpp"

namespace kestrova::acp_manager {

namespace {

Json or_null(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }

void describe(Json& out, const AuthenticatedSession& session) {
    out["acpSessionId"] = session.acp_session_id;
    out["sessionResumeMethod"] = session.session_resume_method;
    out["agentInfo"] = or_null(session.agent_info);
    out["modes"] = or_null(session.modes);
    out["configOptions"] = or_null(session.config_options);
    out["commands"] = or_null(session.commands);
    if (session.models) out["models"] = *session.models;
}

}  // namespace

Json to_json(const AcpSessionInfo& info) {
    Json out = Json::object();
    out["sessionId"] = info.session_id;
    describe(out, info);
    return out;
}

Json to_json(const AuthenticatedSession& session) {
    Json out = Json::object();
    describe(out, session);
    return out;
}

}  // namespace kestrova::acp_manager
