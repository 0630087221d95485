#pragma once

#include <memory>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
}
namespace kestrova::terminal {
class TerminalManager;
}
namespace kestrova::acp_manager {
class AcpManager;
}

// The session tab routes: the tab records of the projects in the settings
// document, their order and removal together with the terminal or agent
// connection under the same id, the running tabs, and agent command-line
// programs started in terminal tabs. A tab's id is also its terminal's id and
// its agent connection's session id.
namespace kestrova::routes::sessions {

// The id in the route's path, empty when absent.
inline std::string path_id(const http::Request& req) { return std::string(req.param("id").value_or("")); }

// What the session tab routes need of the server.
struct SessionsContext {
    std::shared_ptr<kestrova::settings::SettingsHandle> settings;
    std::shared_ptr<terminal::TerminalManager> terminals;
    std::shared_ptr<acp_manager::AcpManager> agents;
};

// GET /api/projects/{id}/sessions: the project's tabs in tab order.
Task<http::Response> list_project_sessions(const SessionsContext& ctx, http::Request& req);
// POST /api/projects/{id}/sessions: 201 {"sessionId"}; 404 "Project not found".
Task<http::Response> create_session(const SessionsContext& ctx, http::Request& req);
// PATCH /api/projects/{id}/tab-order: 200 with an empty body; 404 "Project not found".
Task<http::Response> update_tab_order(const SessionsContext& ctx, http::Request& req);
// GET /api/sessions/{id}: the tab, or 404 with an empty body.
Task<http::Response> get_session(const SessionsContext& ctx, http::Request& req);
// PATCH /api/sessions/{id}: the changed tab, or 404 with an empty body.
Task<http::Response> update_session(const SessionsContext& ctx, http::Request& req);

// DELETE /api/sessions/{id}: ends the terminal and the agent connection under
// the id, removes the tab; 204, or 404 without a tab.
Task<http::Response> delete_session(const SessionsContext& ctx, http::Request& req);
// DELETE /api/sessions/{id}/close: {"action":"detached"} while a client still
// watches the tab, else as delete with {"action":"deleted"}.
Task<http::Response> close_session(const SessionsContext& ctx, http::Request& req);
// DELETE /api/sessions/{id}/force: removes whatever is left under the id; 404
// when nothing is.
Task<http::Response> force_delete_session(const SessionsContext& ctx, http::Request& req);

// GET /api/sessions/live: the tabs whose terminal or agent connection runs.
Task<http::Response> live_sessions(const SessionsContext& ctx, http::Request& req);

// POST /api/auggie/spawn: an agent command-line program in the tab's terminal.
Task<http::Response> spawn_cli_session(const SessionsContext& ctx, http::Request& req);

}  // namespace kestrova::routes::sessions
