/*
 * Answers the terminal HTTP routes in two layers. The handlers in namespace route gather the path
 * id, the body and the current settings as needed, then call the function of the same name in the
 * outer namespace, which works on plain arguments and builds the response. The terminals
 * themselves live in the shared TerminalManager, whose failures come back as TerminalError values
 * that error_response turns into a status. The socket route only upgrades the connection and
 * leaves the rest to terminal_socket.
 */
#include "routes/terminals/terminals.hpp"

#include "http/body.hpp"
#include "http/json_body.hpp"
#include "platform/config_dir.hpp"
#include "projects/open_from_path.hpp"
#include "record/api.hpp"
#include "routes/project_folder.hpp"
#include "routes/projects/answers.hpp"
#include "routes/terminals/answers.hpp"
#include "routes/terminals/requests.hpp"
#include "terminal/image_store.hpp"
#include "terminal/shell.hpp"
#include "terminal/shell_helper.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::terminals {

namespace {

using namespace std::chrono_literals;
using http::Request;
using http::Response;
using terminal::TerminalError;

// Upper limit on how long create_terminal holds back its answer for the screen clear.
constexpr auto screen_clear_limit = 3s;

}  // namespace

Response error_response(const TerminalError& error) {
    // Kinds other than the two below stay at 500.
    unsigned status = 500;
    if (error.kind == TerminalError::Kind::not_found) status = 404;
    if (error.kind == TerminalError::Kind::not_exited) status = 409;
    return http::text(status, error.message());
}

Task<Response> create_terminal(terminal::TerminalManager& manager, TerminalSettings settings) {
    // The shell is resolved here, before the terminal is created, whereas create_project_terminal
    // passes the optional settings on to the manager unresolved.
    auto shell = terminal::choose_shell(settings.shell, settings.shell_args);
    std::string home = platform::home_dir_or_root().string();
    std::string project(terminal::global_project_id);
    auto id = co_await manager.create_terminal(std::move(project), home, shell.program, shell.args);
    if (!id) co_return error_response(id.error());
    std::string shell_name = settings.shell.value_or(shell.program);
    auto written = co_await terminal::inject_shell_function(manager, *id, shell_name);
    if (!written) co_return error_response(written.error());
    // When the injection reports false there is no wait and the id goes out at once.
    if (*written) co_await terminal::wait_for_screen_clear(manager, *id, screen_clear_limit);
    const CreatedTerminal created{*id};
    co_return http::json_text(201, record::to_json_text(created));
}

Task<Response> create_project_terminal(terminal::TerminalManager& manager, std::string project_id,
                                       std::optional<std::string> project_folder, std::optional<std::string> cwd,
                                       TerminalSettings settings) {
    // Checked before cwd, so a project without a folder is a 404 even when the body names one.
    if (!project_folder) co_return http::text(404, "Project not found");
    std::string folder = cwd.value_or(*project_folder);
    // What the settings say, not what the manager starts. With no shell or arguments set, no cwd
    // and project folder /srv/app, this is "(auto-detect)", an empty list and /srv/app.
    ShellInfo info{settings.shell.value_or("(auto-detect)"), settings.shell_args.value_or(std::vector<std::string>{}),
                   folder};
    auto id = co_await manager.create_terminal(std::move(project_id), folder, settings.shell, settings.shell_args);
    if (!id) co_return error_response(id.error());
    const CreatedProjectTerminal created{*id, std::move(info)};
    co_return http::json_text(201, record::to_json_text(created));
}

Response list_project_terminals(const terminal::TerminalManager& manager, std::string_view project_id) {
    std::vector<ProjectTerminal> terminals;
    for (const auto& id : manager.project_terminal_ids(project_id)) {
        // The ids are collected first and each lookup is separate, so an id may have no status by
        // now; it is then listed with a default status rather than failing the whole list.
        auto status = manager.exit_status(id).value_or(terminal::ExitState::Snapshot{});
        terminals.push_back({id, manager.ws_client_count(id).value_or(0), status.exited, status.code});
    }
    return http::json_text(200, record::to_json_text(terminals));
}

Task<Response> kill_terminal(terminal::TerminalManager& manager, std::string id) {
    auto killed = co_await manager.kill_terminal(std::move(id));
    if (!killed) co_return error_response(killed.error());
    co_return http::empty(204);
}

Response terminal_ws(const Request& req, std::shared_ptr<terminal::TerminalManager> manager, std::string id,
                     SocketOptions options) {
    return http::websocket_upgrade(
        req,
        [manager = std::move(manager), id = std::move(id), options](http::WebSocket& socket) {
        // The lambda is not itself a coroutine: terminal_socket takes manager, id and options by
        // value, so its frame owns copies and does not reach back into the captures.
        return terminal_socket(socket, manager, id, options);
        },
        max_client_message_bytes);
}

Task<Response> restart_terminal(terminal::TerminalManager& manager, std::string id, TerminalSettings settings) {
    auto restarted = co_await manager.restart_terminal(std::move(id), settings.shell, settings.shell_args);
    if (!restarted) co_return error_response(restarted.error());
    co_return http::empty(200);
}

Task<Response> paste_image(Request& req, terminal::TerminalManager& manager, std::string id) {
    auto body = co_await http::read_body(req);
    // The error is already a finished Response and goes out as it is.
    if (!body) co_return std::move(body.error());
    if (body->empty()) co_return http::text(400, "Empty image body");
    auto stored = manager.set_pending_image(id, std::move(*body));
    if (!stored) co_return error_response(stored.error());
    co_return http::empty(204);
}

Task<Response> save_temp_image(Request& req, std::filesystem::path folder) {
    auto body = co_await http::read_body(req);
    if (!body) co_return std::move(body.error());
    if (body->empty()) co_return http::text(400, "Empty image body");
    std::string extension(terminal::image_extension(req.header("content-type")));
    // Capturing by reference works because folder, body and extension live in this coroutine's
    // frame, which stays suspended at the co_await below until the save has finished.
    auto save = [&]() noexcept { return terminal::save_temp_image(folder, *body, extension); };
    auto saved = co_await util::run_blocking(std::move(save));
    if (!saved) co_return http::text(500, saved.error().message());
    const SavedImage answer{saved->string()};
    co_return http::json_text(200, record::to_json_text(answer));
}

Task<Response> open_project_from_path(kestrova::settings::SettingsHandle& settings, std::string path,
                                      std::optional<std::filesystem::path> worktrees) {
    auto opened = co_await kestrova::projects::open_project_from_path(settings, std::move(path), std::move(worktrees));
    if (!opened) co_return http::error(opened.error().status, opened.error().message);
    // 201 when the call created the project, 200 when it was there already.
    co_return projects::project_answer(opened->created ? 201 : 200, std::move(opened->record));
}

// Only builds the path and does not create the folder; without a config folder the caller passes
// the nullopt on.
std::optional<std::filesystem::path> worktrees_folder() {
    auto config = platform::find_config_dir();
    if (!config) return std::nullopt;
    return *config / "worktrees";
}

namespace route {

namespace {
// A parameter the route lacks gives an empty string rather than an error.
std::string param(const Request& req, std::string_view name) { return std::string(req.param(name).value_or("")); }
}  // namespace

Task<Response> create_terminal(const TerminalsContext& ctx, Request&) {
    auto settings = co_await read_terminal_settings(ctx.settings);
    // The terminals:: prefix picks the outer function; inside route the plain name would find this
    // handler first.
    co_return co_await terminals::create_terminal(*ctx.terminals, std::move(settings));
}

Task<Response> create_project_terminal(const TerminalsContext& ctx, Request& req) {
    auto body = co_await http::optional_json_body<CreateTerminalRequest>(req);
    if (!body) co_return std::move(body.error());
    // body holds an optional request: no body at all and a body without cwd both end as nullopt
    // here, while a body that fails to parse has already been answered above.
    std::optional<std::string> cwd = *body ? (*body)->cwd : std::nullopt;
    std::string id = param(req, "id");
    auto folder = co_await project_folder(ctx.settings, id);
    auto settings = co_await read_terminal_settings(ctx.settings);
    co_return co_await terminals::create_project_terminal(*ctx.terminals, std::move(id), std::move(folder),
                                                          std::move(cwd), std::move(settings));
}

Task<Response> list_project_terminals(const TerminalsContext& ctx, Request& req) {
    co_return terminals::list_project_terminals(*ctx.terminals, param(req, "id"));
}

Task<Response> kill_terminal(const TerminalsContext& ctx, Request& req) {
    co_return co_await terminals::kill_terminal(*ctx.terminals, param(req, "id"));
}

Task<Response> terminal_ws(const TerminalsContext& ctx, Request& req) {
    auto settings = co_await read_terminal_settings(ctx.settings);
    // The delays are read once, at the upgrade, so a connected client keeps them until it
    // reconnects. The empty braces take RelayTiming's defaults: 4 ms or 64 KiB per batch and a
    // ping every 15 seconds.
    co_return terminals::terminal_ws(req, ctx.terminals, param(req, "id"), {settings.delays, {}});
}

Task<Response> paste_image(const TerminalsContext& ctx, Request& req) {
    co_return co_await terminals::paste_image(req, *ctx.terminals, param(req, "id"));
}

Task<Response> save_temp_image(const TerminalsContext&, Request& req) {
    co_return co_await terminals::save_temp_image(req, terminal::temp_image_folder());
}

Task<Response> open_project_from_path(const TerminalsContext& ctx, Request& req) {
    auto body = co_await http::json_body<OpenProjectFromPathRequest>(req);
    if (!body) co_return std::move(body.error());
    co_return co_await terminals::open_project_from_path(*ctx.settings, std::move(body->path), worktrees_folder());
}

// Settings are read afresh, so a shell changed since the terminal was created is the one passed to
// the restart.
Task<Response> restart_terminal(const TerminalsContext& ctx, Request& req) {
    auto settings = co_await read_terminal_settings(ctx.settings);
    co_return co_await terminals::restart_terminal(*ctx.terminals, param(req, "id"), std::move(settings));
}

}  // namespace route

}  // namespace kestrova::routes::terminals
