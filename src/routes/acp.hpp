#pragma once

#include <cstddef>
#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova {
struct AppState;
}

// The agent-protocol session routes: spawning, authenticating, watching
// (the session socket), inspecting and ending live sessions; the stored
// histories; the configured agents, the command check, the agent test, and
// installing agents from the public registry.
namespace kestrova::routes::acp {

// The largest client message the session socket takes: a prompt carrying
// several screenshots in base64. A larger one closes the socket (1009).
inline constexpr std::size_t max_client_message_bytes = 32 * 1024 * 1024;

// POST /api/acp/spawn: the session's description, or a classified failure.
Task<http::Response> spawn_acp(AppState& state, http::Request& req);
// POST /api/acp/{session_id}/authenticate: completes a spawn that needed a login.
Task<http::Response> authenticate(AppState& state, http::Request& req);
// GET /api/acp/{session_id}/status: {"alive":false} or the live state.
Task<http::Response> get_status(AppState& state, http::Request& req);
// DELETE /api/acp/{session_id}: ends the connection; 204 always.
Task<http::Response> kill_acp(AppState& state, http::Request& req);
// GET /api/acp/{session_id}/ws?after_seq=N: the session socket.
Task<http::Response> acp_ws(std::shared_ptr<AppState> state, http::Request& req);

// GET /api/acp/sessions?agentId=&projectId=: the project's stored sessions.
Task<http::Response> list_acp_sessions(AppState& state, http::Request& req);
// GET /api/acp/{session_id}/history?from=: the stored history of a session.
Task<http::Response> get_history(AppState& state, http::Request& req);
// DELETE /api/acp/{session_id}/history: 204 always.
Task<http::Response> delete_history(AppState& state, http::Request& req);

// GET /api/acp/agents: the agents of launch mode "acp".
Task<http::Response> list_agents(AppState& state, http::Request& req);
// POST /api/acp/check-command: {"found","path"} on the server's PATH.
Task<http::Response> check_command(AppState& state, http::Request& req);
// POST /api/acp/test-agent: one initialize exchange with the command, within 10 s.
Task<http::Response> test_agent(AppState& state, http::Request& req);

// POST /api/acp/registry/install: a registry agent as an agent definition.
Task<http::Response> install_registry_agent(AppState& state, http::Request& req);
// DELETE /api/acp/registry/install/{registry_id}
Task<http::Response> uninstall_registry_agent(AppState& state, http::Request& req);

}  // namespace kestrova::routes::acp
