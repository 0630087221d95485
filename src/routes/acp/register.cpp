/*
 * Attaches the handlers of the agent routes to their paths and methods. Each handler takes a
 * context and a request; the binder supplies the shared context.
 */
#include "routes/acp/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::acp {

void add_acp_routes(http::Router& r, std::shared_ptr<const AcpContext> ctx) {
    const auto bind = with_context(ctx);
    r.route("/api/acp/agents").get(bind(list_agents));
    // These two names mean the handlers of this namespace that take a context and a request, not
    // their namesakes in routes::cli.
    r.route("/api/cli/status").get(bind(cli_status));
    r.route("/api/cli/install").post(bind(install_cli));
    r.route("/api/acp/registry").get(bind(list_registry));
    r.route("/api/acp/registry/install").post(bind(install_registry_agent));
    r.route("/api/acp/registry/install/{registry_id}").del(bind(uninstall_registry_agent));
    r.route("/api/acp/sessions").get(bind(list_acp_sessions));
    r.route("/api/acp/spawn").post(bind(spawn_acp));
    r.route("/api/acp/check-command").post(bind(check_command));
    r.route("/api/acp/test-agent").post(bind(test_agent));
    r.route("/api/acp/{session_id}/ws").get(bind(acp_ws));
    r.route("/api/acp/{session_id}/authenticate").post(bind(authenticate));
    r.route("/api/acp/{session_id}/status").get(bind(get_status));
    // Reading and deleting share one path, so both methods are chained on a single route.
    r.route("/api/acp/{session_id}/history").get(bind(get_history)).del(bind(delete_history));
    r.route("/api/acp/{session_id}").del(bind(kill_acp));
}

}  // namespace kestrova::routes::acp
