#include "app/routes.hpp"

#include "app/app_state.hpp"
#include "app/request_log.hpp"
#include "auth/access_check.hpp"
#include "auth/login_guard.hpp"
#include "auth/request_origin.hpp"
#include "files/git_status_source.hpp"
#include "routes/auth.hpp"
#include "routes/acp.hpp"
#include "routes/agents.hpp"
#include "routes/cli.hpp"
#include "routes/commands.hpp"
#include "routes/registry.hpp"
#include "routes/directories.hpp"
#include "routes/claws/register.hpp"
#include "routes/files/register.hpp"
#include "routes/files/watch.hpp"
#include "routes/git/watch.hpp"
#include "routes/health.hpp"
#include "settings/agent.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "routes/projects.hpp"
#include "routes/search.hpp"
#include "routes/sessions.hpp"
#include "routes/settings.hpp"
#include "routes/settings_services.hpp"
#include "routes/settings_sounds.hpp"
#include "routes/terminals.hpp"
#include "search/rg_program.hpp"
#include "terminal/command_path.hpp"
#include "terminal/terminal_manager.hpp"
#include "settings/store.hpp"

namespace kestrova::app {

namespace {

using http::Request;
using http::Response;

http::Router public_routes(const std::shared_ptr<AppState>& state) {
    http::Router r;
    r.route("/health").get([state](Request&) -> Task<Response> { co_return routes::health::health(*state); });
    r.route("/api/diagnostics/terminal").get([](Request&) { return routes::health::terminal_diagnostics(); });
    r.route("/api/auth/status").get([state](Request& req) { return routes::auth::auth_status(*state, req); });
    auto login_guard = std::make_shared<auth::LoginGuard>();
    r.route("/api/auth/login").post([state, login_guard](Request& req) {
        return routes::auth::login(*state, *login_guard, req);
    });
    r.route("/api/auth/logout").post([](Request&) -> Task<Response> { co_return routes::auth::logout(); });
    return r;
}

// A project id to its folder, through the settings document.
Task<std::expected<std::string, Response>> project_dir(std::shared_ptr<AppState> state, std::string id) {
    auto path = co_await settings::get_project_path(*state->settings, std::move(id));
    if (!path) co_return std::unexpected(http::error(path.error().status, path.error().message));
    co_return std::move(*path);
}

// The claw routes' view of the server.
std::shared_ptr<const routes::claws::ClawsContext> claws_context(const std::shared_ptr<AppState>& state) {
    auto ctx = std::make_shared<routes::claws::ClawsContext>();
    ctx->claws = state->claw_manager;
    ctx->settings = state->settings;
    return ctx;
}

// The files routes' view of the server.
std::shared_ptr<const routes::files::FilesContext> files_context(const std::shared_ptr<AppState>& state) {
    auto ctx = std::make_shared<routes::files::FilesContext>();
    ctx->project_dir = [state](std::string id) { return project_dir(state, std::move(id)); };
    ctx->git_letters = [cache = state->git_status_cache](std::string project, std::optional<std::string> path) {
        return files::cached_git_letters(*cache, std::move(project), std::move(path));
    };
    ctx->scratch_dir = std::filesystem::temp_directory_path();
    return ctx;
}

// A route handler that takes the shared state and the request.
http::Handler on_state(const std::shared_ptr<AppState>& state, Task<Response> (*handler)(AppState&, Request&)) {
    return [state, handler](Request& req) { return handler(*state, req); };
}

// The folder of the project named by the path parameter `id`; nullopt when no
// project has that id.
Task<std::optional<std::string>> project_folder(AppState& state, const Request& req) {
    auto path = co_await settings::get_project_path(*state.settings, std::string(req.param("id").value_or("")));
    if (!path) co_return std::nullopt;
    co_return std::move(*path);
}

http::Router protected_routes(const std::shared_ptr<AppState>& state) {
    http::Router r;
    r.route("/api/auth/set-key").post([state](Request& req) { return routes::auth::set_key(*state, req); });
    r.route("/api/auth/key").del([state](Request& req) { return routes::auth::remove_key(*state, req); });

    auto services = std::make_shared<routes::settings::SettingsUpdateServices>(
        routes::settings::standalone_update_services());
    r.route("/api/settings")
        .get([state](Request&) { return routes::settings::get_settings(*state); })
        .put([state, services](Request& req) { return routes::settings::update_settings(*state, *services, req); });
    // The upload reads its own 5 MiB limit while streaming the multipart body.
    r.route("/api/settings/notification-sound")
        .post([](Request& req) { return routes::settings::upload_notification_sound(req); },
              http::RouteOptions{http::BodyLimit::none()});
    r.route("/api/settings/notification-sounds").get([](Request&) {
        return routes::settings::list_notification_sounds();
    });
    r.route("/api/settings/notification-sound/{name}").del([](Request& req) {
        return routes::settings::delete_notification_sound(std::string(req.param("name").value_or("")));
    });

    r.route("/api/projects")
        .get([state](Request&) { return routes::projects::list_projects(*state); })
        .post([state](Request& req) { return routes::projects::create_project(*state, req); });
    r.route("/api/projects/reorder").patch([state](Request& req) {
        return routes::projects::reorder_projects(*state, req);
    });
    r.route("/api/projects/{id}")
        .patch([state](Request& req) { return routes::projects::update_project(*state, req); })
        .del([state](Request& req) { return routes::projects::delete_project(*state, req); });
    r.route("/api/projects/{id}/reveal").post([state](Request& req) {
        return routes::projects::reveal_in_file_manager(*state, req);
    });
    r.route("/api/git/clone").post([state](Request& req) { return routes::projects::clone_repository(*state, req); });

    namespace sessions = routes::sessions;
    r.route("/api/projects/{id}/sessions")
        .get(on_state(state, sessions::list_project_sessions))
        .post(on_state(state, sessions::create_session));
    r.route("/api/projects/{id}/tab-order").patch(on_state(state, sessions::update_tab_order));
    r.route("/api/sessions/live").get(on_state(state, sessions::live_sessions));
    r.route("/api/sessions/{id}")
        .get(on_state(state, sessions::get_session))
        .patch(on_state(state, sessions::update_session))
        .del(on_state(state, sessions::delete_session));
    r.route("/api/sessions/{id}/close").del(on_state(state, sessions::close_session));
    r.route("/api/sessions/{id}/force").del(on_state(state, sessions::force_delete_session));
    r.route("/api/auggie/spawn").post(on_state(state, sessions::spawn_cli_session));

    namespace terminals = routes::terminals::route;
    r.route("/api/terminals").post(terminals::create_terminal(state));
    r.route("/api/projects/{id}/terminals")
        .post(terminals::create_project_terminal(state))
        .get(terminals::list_project_terminals(state));
    r.route("/api/terminals/{id}").del(terminals::kill_terminal(state));
    r.route("/api/terminals/{id}/ws").get(terminals::terminal_ws(state));
    r.route("/api/terminals/{id}/paste-image").post(terminals::paste_image(state));
    r.route("/api/save-temp-image").post(terminals::save_temp_image(state));
    r.route("/api/terminals/{id}/restart").post(terminals::restart_terminal(state));
    r.route("/api/open-project-from-path").post(terminals::open_project_from_path(state));

    r.route("/api/projects/{id}/commands").get([state](Request& req) -> Task<Response> {
        auto folder = co_await project_folder(*state, req);
        co_return co_await routes::commands::list_commands(std::move(folder));
    });
    r.route("/api/projects/{id}/agents").get([state](Request& req) -> Task<Response> {
        auto folder = co_await project_folder(*state, req);
        co_return co_await routes::agents::list_agents(std::move(folder));
    });
    r.route("/api/projects/{id}/agent").del([state](Request& req) -> Task<Response> {
        std::function<Task<routes::agents::ProjectPath>()> lookup = [state, &req]() { return project_folder(*state, req); };
        co_return co_await routes::agents::delete_agent(req, std::move(lookup));
    });

    r.route("/api/directories").get([](Request& req) { return routes::directories::list_directory(req); });
    r.route("/api/directories/home").get([](Request&) -> Task<Response> {
        co_return routes::directories::home_directory();
    });
    r.route("/api/directories/drives").get([](Request&) { return routes::directories::list_drives(); });
    r.route("/api/directories/create").post([](Request& req) { return routes::directories::create_directory(req); });
    r.route("/api/complete-path").get([](Request& req) { return routes::directories::complete_path(req); });
    r.route("/api/validate-path").post([](Request& req) { return routes::directories::validate_path(req); });

    routes::files::add_files_routes(r, files_context(state));

    r.route("/api/projects/{id}/files/watch").get([state](Request& req) {
        return routes::files_watch::watch_files(*state, req);
    });

    const auto& rg = search::RgProgram::system();
    r.route("/api/projects/{id}/search-in-path").post([state, &rg](Request& req) {
        return routes::search::search_in_path(*state, rg, req);
    });
    r.route("/api/projects/{id}/search-in-path/stream").get([state, &rg](Request& req) {
        return routes::search::search_in_path_stream(*state, rg, req);
    });

    r.route("/api/projects/{id}/git/watch").get([state](Request& req) {
        return routes::git::watch::watch_git(*state, req);
    });

    // The agent tools' and agent sessions' routes follow the git routes in the table.
    namespace acp = routes::acp;
    r.route("/api/acp/agents").get(on_state(state, acp::list_agents));
    r.route("/api/cli/status").get([](Request&) { return routes::cli::cli_status(); });
    r.route("/api/cli/install").post([state](Request&) {
        return routes::cli::install_cli(routes::cli::CommandTerminals{
            [state](std::string program, std::vector<std::string> args)
                -> Task<std::expected<std::string, std::string>> {
                auto id = co_await state->terminal_manager->spawn_command_terminal(std::move(program), std::move(args));
                if (!id) co_return std::unexpected(id.error().message());
                co_return *id;
            },
            [state](std::string id) { return state->terminal_manager->wait_for_exit(std::move(id)); },
            terminal::clear_command_path_cache});
    });
    r.route("/api/acp/registry").get([state](Request&) -> Task<Response> {
        std::function<Task<std::vector<registry::InstalledAgent>>()> installed =
            [state]() -> Task<std::vector<registry::InstalledAgent>> {
            auto doc = co_await state->settings->read();
            if (!doc) co_return std::vector<registry::InstalledAgent>{};
            co_return routes::registry::installed_agents(doc->agents);
        };
        co_return co_await routes::registry::list_registry(*state->registry_cache, std::move(installed));
    });
    r.route("/api/acp/registry/install").post(on_state(state, acp::install_registry_agent));
    r.route("/api/acp/registry/install/{registry_id}").del(on_state(state, acp::uninstall_registry_agent));
    r.route("/api/acp/sessions").get(on_state(state, acp::list_acp_sessions));
    r.route("/api/acp/spawn").post(on_state(state, acp::spawn_acp));
    r.route("/api/acp/check-command").post(on_state(state, acp::check_command));
    r.route("/api/acp/test-agent").post(on_state(state, acp::test_agent));
    r.route("/api/acp/{session_id}/ws").get([state](Request& req) { return acp::acp_ws(state, req); });
    r.route("/api/acp/{session_id}/authenticate").post(on_state(state, acp::authenticate));
    r.route("/api/acp/{session_id}/status").get(on_state(state, acp::get_status));
    r.route("/api/acp/{session_id}/history")
        .get(on_state(state, acp::get_history))
        .del(on_state(state, acp::delete_history));
    r.route("/api/acp/{session_id}").del(on_state(state, acp::kill_acp));

    routes::claws::add_claws_routes(r, claws_context(state));
    return r;
}

}  // namespace

RouteTable route_table(const std::shared_ptr<AppState>& state) {
    return {public_routes(state), protected_routes(state)};
}

std::expected<http::Handler, std::vector<std::string>> build_application(std::shared_ptr<AppState> state,
                                                                          http::Handler web_client) {
    auto [app, guarded] = route_table(state);
    guarded.layer_routes(auth::require_session(state));
    app.merge(std::move(guarded));
    app.fallback(std::move(web_client));
    if (!app.errors().empty()) return std::unexpected(app.errors());
    return with_request_log(http::cors(auth::cross_site_guard(std::move(app).handler())));
}

}  // namespace kestrova::app
