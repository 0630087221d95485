#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
}
namespace kestrova::acp_manager {
class AcpManager;
}
namespace kestrova::registry {
class RegistryCache;
}
namespace kestrova::claws {
class ClawManager;
}
namespace kestrova::terminal {
class TerminalManager;
}

// The agent-protocol session routes: spawning, authenticating, watching
// (the session socket), inspecting and ending live sessions; the stored
// histories; the configured agents, the command check, the agent test, and
// installing agents from the public registry.
namespace kestrova::routes::acp {

// The largest client message the session socket takes: a prompt carrying
// several screenshots in base64. A larger one closes the socket (1009).
inline constexpr std::size_t max_client_message_bytes = 32 * 1024 * 1024;

// The session id in the route's path, empty when absent.
inline std::string path_session_id(const http::Request& req) {
    return std::string(req.param("session_id").value_or(""));
}

// What the agent routes need of the server.
struct AcpContext {
    std::shared_ptr<kestrova::settings::SettingsHandle> settings;
    // Every live agent-protocol connection, by session id.
    std::shared_ptr<acp_manager::AcpManager> agents;
    // The process's one cache of the public agent registry.
    std::shared_ptr<kestrova::registry::RegistryCache> registry_cache;
    // The terminals the command-line installer runs in.
    std::shared_ptr<terminal::TerminalManager> terminals;
    // The claws, which record the turns run from the browser in their sessions.
    std::shared_ptr<claws::ClawManager> claws;
};

// POST /api/acp/spawn: the session's description, or a classified failure.
Task<http::Response> spawn_acp(const AcpContext& ctx, http::Request& req);
// POST /api/acp/{session_id}/authenticate: completes a spawn that needed a login.
Task<http::Response> authenticate(const AcpContext& ctx, http::Request& req);
// GET /api/acp/{session_id}/status: {"alive":false} or the live state.
Task<http::Response> get_status(const AcpContext& ctx, http::Request& req);
// DELETE /api/acp/{session_id}: ends the connection; 204 always.
Task<http::Response> kill_acp(const AcpContext& ctx, http::Request& req);
// GET /api/acp/{session_id}/ws?after_seq=N: the session socket.
Task<http::Response> acp_ws(const AcpContext& ctx, http::Request& req);

// GET /api/acp/sessions?agentId=&projectId=: the project's stored sessions.
Task<http::Response> list_acp_sessions(const AcpContext& ctx, http::Request& req);
// GET /api/acp/{session_id}/history?from=: the stored history of a session.
Task<http::Response> get_history(const AcpContext& ctx, http::Request& req);
// DELETE /api/acp/{session_id}/history: 204 always.
Task<http::Response> delete_history(const AcpContext& ctx, http::Request& req);

// GET /api/acp/agents: the agents of launch mode "acp".
Task<http::Response> list_agents(const AcpContext& ctx, http::Request& req);
// POST /api/acp/check-command: {"found","path"} on the server's PATH.
Task<http::Response> check_command(const AcpContext& ctx, http::Request& req);
// POST /api/acp/test-agent: one initialize exchange with the command, within 10 s.
Task<http::Response> test_agent(const AcpContext& ctx, http::Request& req);

// GET /api/cli/status and POST /api/cli/install (cli_tool.hpp), the installer
// running in a terminal of the server.
Task<http::Response> cli_status(const AcpContext& ctx, http::Request& req);
Task<http::Response> install_cli(const AcpContext& ctx, http::Request& req);

// GET /api/acp/registry (registry_list.hpp), marked with the settings' agent definitions.
Task<http::Response> list_registry(const AcpContext& ctx, http::Request& req);
// POST /api/acp/registry/install: a registry agent as an agent definition.
Task<http::Response> install_registry_agent(const AcpContext& ctx, http::Request& req);
// DELETE /api/acp/registry/install/{registry_id}
Task<http::Response> uninstall_registry_agent(const AcpContext& ctx, http::Request& req);

}  // namespace kestrova::routes::acp
