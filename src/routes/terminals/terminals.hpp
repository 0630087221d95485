#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "routes/terminals/settings.hpp"
#include "routes/terminals/socket.hpp"
#include "terminal/terminal_error.hpp"
#include "terminal/terminal_manager.hpp"

namespace kestrova::settings {
class SettingsHandle;
}

namespace kestrova::routes::terminals {

// What the terminal routes need of the server.
struct TerminalsContext {
    std::shared_ptr<kestrova::settings::SettingsHandle> settings;
    std::shared_ptr<terminal::TerminalManager> terminals;
};

// A terminal error as its answer: 404 (not found), 409 (not exited) or 500,
// with the error's text as a plain-text body.
http::Response error_response(const terminal::TerminalError& error);

// POST /api/terminals: a global terminal in the home folder, with the
// `kestrova` helper typed into its shell; 201 {"id"}.
Task<http::Response> create_terminal(terminal::TerminalManager& manager, TerminalSettings settings);
// POST /api/projects/{id}/terminals: a terminal of the project in `cwd`, else
// the project folder; 201 {"id","shellInfo"}. `project_folder` is nullopt when
// no project has the id (404 "Project not found").
Task<http::Response> create_project_terminal(terminal::TerminalManager& manager, std::string project_id,
                                             std::optional<std::string> project_folder, std::optional<std::string> cwd,
                                             TerminalSettings settings);
// GET /api/projects/{id}/terminals: [{"id","wsClients","exited","exitCode"}].
http::Response list_project_terminals(const terminal::TerminalManager& manager, std::string_view project_id);
// DELETE /api/terminals/{id}: 204.
Task<http::Response> kill_terminal(terminal::TerminalManager& manager, std::string id);
// GET /api/terminals/{id}/ws: the switch to the terminal socket.
http::Response terminal_ws(const http::Request& req, std::shared_ptr<terminal::TerminalManager> manager, std::string id,
                           SocketOptions options);
// POST /api/terminals/{id}/restart: 200 with an empty body.
Task<http::Response> restart_terminal(terminal::TerminalManager& manager, std::string id, TerminalSettings settings);
// POST /api/terminals/{id}/paste-image: the body becomes the terminal's pending image; 204.
Task<http::Response> paste_image(http::Request& req, terminal::TerminalManager& manager, std::string id);
// POST /api/save-temp-image: the body as a new file in `folder`; 200 {"path"}.
Task<http::Response> save_temp_image(http::Request& req, std::filesystem::path folder);
// POST /api/open-project-from-path: 200 with the known record, 201 with a new one.
Task<http::Response> open_project_from_path(kestrova::settings::SettingsHandle& settings, std::string path,
                                            std::optional<std::filesystem::path> worktrees);
// The worktrees folder of the configuration folder, when there is one.
std::optional<std::filesystem::path> worktrees_folder();

// The routes as the route table registers them: each reads its request and
// the terminal settings, then calls the function above.
namespace route {
Task<http::Response> create_terminal(const TerminalsContext& ctx, http::Request& req);
Task<http::Response> create_project_terminal(const TerminalsContext& ctx, http::Request& req);
Task<http::Response> list_project_terminals(const TerminalsContext& ctx, http::Request& req);
Task<http::Response> kill_terminal(const TerminalsContext& ctx, http::Request& req);
Task<http::Response> terminal_ws(const TerminalsContext& ctx, http::Request& req);
Task<http::Response> paste_image(const TerminalsContext& ctx, http::Request& req);
Task<http::Response> save_temp_image(const TerminalsContext& ctx, http::Request& req);
Task<http::Response> restart_terminal(const TerminalsContext& ctx, http::Request& req);
Task<http::Response> open_project_from_path(const TerminalsContext& ctx, http::Request& req);
}  // namespace route

}  // namespace kestrova::routes::terminals
