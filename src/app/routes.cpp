/*
 * Turns the shared server state into the one HTTP handler the server runs. Small factories copy
 * the handles each route area needs out of AppState into a context, and the registration calls
 * attach those contexts to an open or a guarded router. build_application then puts the session
 * check on the guarded router, merges it into the open one, adds the fallback for unmatched paths
 * and wraps the result in the outer layers. Members of AppState that are copied here must be set
 * before the table is built, since a later assignment does not reach the contexts.
 */
#include "app/routes.hpp"

#include "app/app_state.hpp"
#include "app/db_tunnel_opener.hpp"
#include "app/request_log.hpp"
#include "auth/access_check.hpp"
#include "auth/login_guard.hpp"
#include "auth/request_origin.hpp"
#include "db/client_tools/resolve.hpp"
#include "db/query/running_queries.hpp"
#include "db/ssh_tunnel/db_tunnel.hpp"
#include "db/ssh_tunnel/tunnel_manager.hpp"
#include "files/git_status_source.hpp"
#include "http/listening_ports.hpp"
#include "platform/config_dir.hpp"
#include "platform/temp_folder.hpp"
#include "routes/acp/register.hpp"
#include "routes/agents/register.hpp"
#include "routes/auth/register.hpp"
#include "routes/claws/register.hpp"
#include "routes/commands/register.hpp"
#include "routes/commit_message/register.hpp"
#include "routes/db/client_tools_routes.hpp"
#include "routes/db/history.hpp"
#include "routes/db/jobs_routes.hpp"
#include "routes/db/register.hpp"
#include "routes/db/ws/socket.hpp"
#include "routes/design/register.hpp"
#include "routes/directories/register.hpp"
#include "routes/documents/register.hpp"
#include "routes/files/register.hpp"
#include "routes/git/register.hpp"
#include "routes/goals/register.hpp"
#include "routes/health/register.hpp"
#include "routes/project_folder.hpp"
#include "routes/projects/register.hpp"
#include "routes/proxy/register.hpp"
#include "routes/push/register.hpp"
#include "routes/search/register.hpp"
#include "routes/sessions/register.hpp"
#include "routes/settings/register.hpp"
#include "routes/skills/register.hpp"
#include "routes/specs/register.hpp"
#include "routes/system/register.hpp"
#include "routes/tasks/register.hpp"
#include "routes/telegram/register.hpp"
#include "routes/terminals/register.hpp"
#include "routes/tunnels/register.hpp"
#include "routes/worktrees/register.hpp"
#include "search/rg_program.hpp"
#include "specs/changes.hpp"
#include "terminal/terminal_manager.hpp"

namespace kestrova::app {

namespace {

std::shared_ptr<const routes::health::HealthContext> health_context(const AppState& state) {
    return std::make_shared<routes::health::HealthContext>(routes::health::HealthContext{state.boot_id});
}

// Makes a new LoginGuard on every call, so two contexts would not share what their guards hold.
// route_table therefore calls this once and passes the result to both routers.
std::shared_ptr<const routes::auth::AuthContext> auth_context(const AppState& state) {
    return std::make_shared<routes::auth::AuthContext>(
        routes::auth::AuthContext{state.settings, state.listen_host, std::make_shared<auth::LoginGuard>()});
}

http::Router public_routes(const AppState& state, const std::shared_ptr<const routes::auth::AuthContext>& auth_ctx) {
    http::Router r;
    routes::health::add_health_routes(r, health_context(state));
    routes::auth::add_auth_public_routes(r, auth_ctx);
    return r;
}

// A project id to its folder, or the store's answer (404 "Project not found").
auto project_lookup(const AppState& state) {
    // The closure owns a copy of the settings handle instead of referring to the state, so it can
    // be stored in a context and called long after this function returned.
    return [settings = state.settings](std::string id) {
        return routes::project_folder_or_answer(settings, std::move(id));
    };
}

// Port forwarding holds nothing of the server's state but the ports it must not send to.
std::shared_ptr<const routes::proxy::ProxyContext> proxy_context(const AppState& state) {
    auto ctx = std::make_shared<routes::proxy::ProxyContext>();
    // The same listening_ports member is handed to the http::Server, which run_server.cpp creates
    // only after this table is built.
    ctx->own_ports = state.listening_ports;
    return ctx;
}

std::shared_ptr<const routes::system::SystemContext> system_context(const AppState& state) {
    auto ctx = std::make_shared<routes::system::SystemContext>();
    ctx->sampler = state.system_sampler;
    // Null when the NVML library could not be loaded at start-up, so a null gpu has to be read as
    // "no GPU metrics", not as an error.
    ctx->gpu = state.nvml;
    return ctx;
}

std::shared_ptr<const routes::push::PushContext> push_context(const AppState& state) {
    auto ctx = std::make_shared<routes::push::PushContext>();
    ctx->settings = state.settings;
    return ctx;
}

std::shared_ptr<const routes::documents::DocumentsContext> documents_context(const AppState& state) {
    auto ctx = std::make_shared<routes::documents::DocumentsContext>();
    ctx->project_dir = project_lookup(state);
    return ctx;
}

std::shared_ptr<const routes::design::DesignContext> design_context(const AppState& state) {
    return std::make_shared<routes::design::DesignContext>(routes::design::DesignContext{state.design_process});
}

std::shared_ptr<const routes::db::DbContext> db_context(const AppState& state) {
    auto ctx = std::make_shared<routes::db::DbContext>();
    ctx->settings = state.settings;
    ctx->secrets = state.secret_store;
    ctx->manager = state.db_manager;
    // Captures the tunnel handle by value, so the callback stays usable without the state. The
    // connection list is moved on to evict_unused, whose result goes back to the caller unchanged.
    ctx->evict_tunnels = [tunnels = state.db_tunnels](std::vector<settings::DatabaseConnection> connections) {
        return tunnels->evict_unused(std::move(connections));
    };
    // Only the query and cancel routes reach the running queries.
    ctx->running_queries = std::make_shared<db::query::RunningQueryRegistry>();
    // Stored as a plain function: it takes nothing from the state here, unlike the callbacks that
    // capture a handle.
    ctx->append_history = routes::db::query::append_history;
    return ctx;
}

// Backups and restores reach tunnelled connections through their tunnels and
// close a connection's sessions before its SQLite file is replaced.
std::shared_ptr<const routes::db::DbJobsContext> db_jobs_context(const AppState& state) {
    auto ctx = std::make_shared<routes::db::DbJobsContext>();
    ctx->settings = state.settings;
    ctx->jobs = state.db_jobs;
    ctx->engine.secrets = state.secret_store;
    ctx->engine.close_sessions = [manager = state.db_manager](std::string id) {
        // The second argument is the reason given for the close; the shutdown path in
        // run_server.cpp passes "shutdown" to close_all on the same manager.
        return manager->close_session(std::move(id), "explicit");
    };
    // Built on the same db_tunnels that db_context evicts from, so jobs and eviction work on one
    // set of tunnels.
    ctx->open_tunnel = db_tunnel_opener(state.db_tunnels);
    // Both folders are worked out once, while the table is built. With a configuration folder of
    // /home/u/cfg, backups go to /home/u/cfg/tmp/backups and restores to /home/u/cfg/tmp/restores.
    ctx->backups_dir = platform::config_dir() / "tmp" / "backups";
    ctx->restores_dir = platform::config_dir() / "tmp" / "restores";
    return ctx;
}

std::shared_ptr<const routes::db::DbClientToolsContext> db_client_tools_context(const AppState& state) {
    auto ctx = std::make_shared<routes::db::DbClientToolsContext>();
    // The job store is the one the backup and job routes use, so work started here and there lives
    // in one place.
    ctx->jobs = state.db_jobs;
    return ctx;
}

// The files routes' view of the server.
std::shared_ptr<const routes::files::FilesContext> files_context(const AppState& state) {
    auto ctx = std::make_shared<routes::files::FilesContext>();
    ctx->project_dir = project_lookup(state);
    // Reads through the same git_status_cache that git_context hands to the git routes, so both
    // areas work with one cache. The optional path is passed on as it came, empty or not.
    ctx->git_letters = [cache = state.git_status_cache](std::string project, std::optional<std::string> path) {
        return files::cached_git_letters(*cache, std::move(project), std::move(path));
    };
    ctx->scratch_dir = platform::temporary_folder();
    ctx->file_watchers = state.file_watchers;
    return ctx;
}

// A settings update protects the jump-host password and stops the tunnels of
// removed rules through the tunnel manager.
routes::settings::SettingsUpdateServices settings_update_services(const AppState& state) {
    // Starts from the standalone set and replaces four of its callbacks; whatever else that set
    // holds stays as it was. The three tunnel callbacks each own a copy of the manager handle, the
    // same manager the tunnels routes use, so a rule removed in the settings stops the tunnel
    // those routes started.
    auto services = routes::settings::standalone_update_services();
    auto tunnels = state.ssh_tunnel_manager;
    services.encrypt_tunnel_password = [tunnels](const std::string& password) {
        return tunnels->encrypt_password(password);
    };
    services.stop_all_tunnels = [tunnels] { return tunnels->stop_all(); };
    services.stop_tunnel = [tunnels](std::string rule_id) { return tunnels->stop_tunnel(std::move(rule_id)); };
    // Captures nothing, because the configuration goes to a free function and not to an object of
    // the state.
    services.set_cli_tools_config = [](settings::CliToolsConfig tools) {
        return db::client_tools::set_cli_tools_config(std::move(tools));
    };
    return services;
}

std::shared_ptr<const routes::settings::SettingsContext> settings_context(const AppState& state) {
    return std::make_shared<routes::settings::SettingsContext>(
        routes::settings::SettingsContext{state.settings, settings_update_services(state)});
}

std::shared_ptr<const routes::tunnels::TunnelsContext> tunnels_context(const AppState& state) {
    auto ctx = std::make_shared<routes::tunnels::TunnelsContext>();
    ctx->settings = state.settings;
    ctx->manager = state.ssh_tunnel_manager;
    return ctx;
}

std::shared_ptr<const routes::projects::ProjectsContext> projects_context(const AppState& state) {
    auto ctx = std::make_shared<routes::projects::ProjectsContext>();
    ctx->settings = state.settings;
    ctx->cleanup = state.project_cleanup;
    return ctx;
}

std::shared_ptr<const routes::sessions::SessionsContext> sessions_context(const AppState& state) {
    return std::make_shared<routes::sessions::SessionsContext>(
        routes::sessions::SessionsContext{state.settings, state.terminal_manager, state.acp_manager});
}

std::shared_ptr<const routes::terminals::TerminalsContext> terminals_context(const AppState& state) {
    return std::make_shared<routes::terminals::TerminalsContext>(
        routes::terminals::TerminalsContext{state.settings, state.terminal_manager});
}

std::shared_ptr<const routes::commands::CommandsContext> commands_context(const AppState& state) {
    return std::make_shared<routes::commands::CommandsContext>(routes::commands::CommandsContext{state.settings});
}

std::shared_ptr<const routes::agents::AgentsContext> agents_context(const AppState& state) {
    return std::make_shared<routes::agents::AgentsContext>(routes::agents::AgentsContext{state.settings});
}

std::shared_ptr<const routes::search::SearchContext> search_context(const AppState& state) {
    // The program is passed as a bare address, so the context does not own it; the object behind
    // system() must outlive the handler.
    return std::make_shared<routes::search::SearchContext>(
        routes::search::SearchContext{state.settings, &search::RgProgram::system()});
}

std::shared_ptr<const routes::git::GitContext> git_context(const AppState& state) {
    auto ctx = std::make_shared<routes::git::GitContext>();
    ctx->settings = state.settings;
    ctx->project_dir = project_lookup(state);
    // Locks, watchers and caches are shared handles from the state. A second set made here would
    // no longer exclude or refresh work done through the first.
    ctx->write_locks = state.git_write_locks;
    ctx->watchers = state.git_watchers;
    ctx->status_cache = state.git_status_cache;
    ctx->cache = state.git_history_cache;
    return ctx;
}

std::shared_ptr<const routes::skills::SkillsContext> skills_context(const AppState& state) {
    auto ctx = std::make_shared<routes::skills::SkillsContext>();
    ctx->project_dir = project_lookup(state);
    // A function rather than a stored path, so the home folder is looked up at each call.
    ctx->home_dir = [] { return platform::home_dir_or_root(); };
    return ctx;
}

std::shared_ptr<const routes::specs::SpecsContext> specs_context(const AppState& state) {
    auto ctx = std::make_shared<routes::specs::SpecsContext>();
    ctx->project_dir = project_lookup(state);
    // Stored as a function, not as today's value: a server started on the 3rd and still running on
    // the 4th gets the new date when it asks again.
    ctx->utc_date = specs::utc_date_today;
    return ctx;
}

std::shared_ptr<const routes::tasks::TasksContext> tasks_context(const AppState& state) {
    auto ctx = std::make_shared<routes::tasks::TasksContext>();
    ctx->project_dir = project_lookup(state);
    // The captured terminals handle lives in the closure, not in the coroutine frame. The object
    // that holds the closure must therefore stay alive until the returned task has finished; here
    // the context does that. The parameters are taken by value, so they do live in the frame.
    ctx->create_terminal = [terminals = state.terminal_manager](
                               std::string project_id,
                               std::string cwd) -> Task<std::expected<std::string, terminal::TerminalError>> {
        co_return co_await terminals->create_terminal(std::move(project_id), std::move(cwd), std::nullopt,
                                                      std::nullopt);
    };
    ctx->write_terminal = [terminals = state.terminal_manager](
                              std::string id, std::string bytes) -> Task<std::expected<void, terminal::TerminalError>> {
        co_return co_await terminals->write(std::move(id), std::move(bytes));
    };
    return ctx;
}

// The goal manager is made after the route table, so it is looked up per request.
std::shared_ptr<const routes::goals::GoalsContext> goals_context(const std::shared_ptr<AppState>& state) {
    auto ctx = std::make_shared<routes::goals::GoalsContext>();
    ctx->settings = state->settings;
    // Holds the whole AppState, not one member, so this context keeps the state alive for as long
    // as the handler exists. That is why this factory takes the shared pointer while the others
    // take a plain reference.
    ctx->manager = [state] { return state->goal_manager; };
    return ctx;
}

std::shared_ptr<const routes::commit_message::CommitMessageContext> commit_message_context(const AppState& state) {
    auto ctx = std::make_shared<routes::commit_message::CommitMessageContext>();
    ctx->settings = state.settings;
    ctx->secrets = state.secret_store;
    return ctx;
}

std::shared_ptr<const routes::worktrees::WorktreeContext> worktree_context(const AppState& state) {
    auto ctx = std::make_shared<routes::worktrees::WorktreeContext>();
    ctx->settings = state.settings;
    ctx->worktrees_root = platform::config_dir() / "worktrees";
    // The outcome of the kill is dropped on purpose of the void result type: a caller learns that
    // the attempt has ended, not whether a terminal was actually stopped.
    ctx->kill_terminal = [terminals = state.terminal_manager](std::string id) -> Task<void> {
        (void)co_await terminals->kill_terminal(std::move(id));
    };
    return ctx;
}

std::shared_ptr<const routes::acp::AcpContext> acp_context(const AppState& state) {
    // The values are matched to the fields by position, so this list has to change together with
    // the declaration of AcpContext.
    return std::make_shared<routes::acp::AcpContext>(routes::acp::AcpContext{
        state.settings, state.acp_manager, state.registry_cache, state.terminal_manager, state.claw_manager});
}

std::shared_ptr<const routes::claws::ClawsContext> claws_context(const AppState& state) {
    auto ctx = std::make_shared<routes::claws::ClawsContext>();
    ctx->claws = state.claw_manager;
    ctx->settings = state.settings;
    // The same bots handle goes to telegram_context, and run_server.cpp gives it to the bridges,
    // so the three work on one set.
    ctx->telegram = state.telegram_bots;
    return ctx;
}

std::shared_ptr<const routes::telegram::TelegramContext> telegram_context(const AppState& state) {
    return std::make_shared<routes::telegram::TelegramContext>(routes::telegram::TelegramContext{state.telegram_bots});
}

// The areas in the order of the route table.
http::Router protected_routes(const std::shared_ptr<AppState>& shared_state,
                              const std::shared_ptr<const routes::auth::AuthContext>& auth_ctx) {
    // Only a view for the factories, valid during this call; what must last is copied into the
    // contexts. goals_context gets the shared pointer itself.
    const AppState& state = *shared_state;
    // Made once up front because two separate registrations use it: the settings routes early in
    // the table and the generate route much later.
    auto commit_messages = commit_message_context(state);
    auto git = git_context(state);
    http::Router r;
    // First, so that they follow the public routes in the table.
    routes::proxy::add_proxy_routes(r, proxy_context(state));
    routes::auth::add_auth_routes(r, auth_ctx);
    routes::system::add_system_routes(r, system_context(state));
    routes::settings::add_settings_routes(r, settings_context(state));
    routes::commit_message::add_commit_message_settings_routes(r, commit_messages);
    routes::projects::add_projects_routes(r, projects_context(state));
    routes::worktrees::add_worktree_routes(r, worktree_context(state));
    routes::sessions::add_sessions_routes(r, sessions_context(state));
    routes::terminals::add_terminals_routes(r, terminals_context(state));
    routes::tasks::add_tasks_routes(r, tasks_context(state));
    routes::commands::add_commands_routes(r, commands_context(state));
    routes::agents::add_agents_routes(r, agents_context(state));
    routes::skills::add_skills_routes(r, skills_context(state));
    routes::directories::add_directories_routes(r);
    routes::files::add_files_routes(r, files_context(state));
    routes::documents::add_documents_routes(r, documents_context(state));
    routes::design::add_design_routes(r, design_context(state));
    routes::search::add_search_routes(r, search_context(state));
    routes::specs::add_specs_routes(r, specs_context(state));
    // Both git registrations get the one context made above, so the plain and the watch routes see
    // the same watchers and caches.
    routes::git::add_git_routes(r, git);
    routes::git::add_git_watch_routes(r, git);
    routes::commit_message::add_commit_message_generate_route(r, commit_messages);
    routes::acp::add_acp_routes(r, acp_context(state));
    routes::goals::add_goals_routes(r, goals_context(shared_state));
    routes::claws::add_claws_routes(r, claws_context(state));
    routes::telegram::add_telegram_routes(r, telegram_context(state));
    routes::tunnels::add_tunnels_routes(r, tunnels_context(state));
    routes::db::add_db_routes(r, db_context(state));
    // One context for the backup and the job routes, so a job started by the first can be found by
    // the second.
    auto db_jobs = db_jobs_context(state);
    routes::db::add_db_backup_routes(r, db_jobs);
    routes::db::add_db_job_routes(r, db_jobs);
    // Uses the same db_manager as db_context, so sockets and plain requests share its sessions.
    routes::db::ws::add_db_socket_routes(
        r, std::make_shared<const routes::db::ws::DbSocketContext>(routes::db::ws::DbSocketContext{state.db_manager}));
    routes::db::add_db_client_tools_routes(r, db_client_tools_context(state));
    routes::push::add_push_routes(r, push_context(state));
    return r;
}

// A mistyped API path must not read as success: only the client's own pages
// fall through to the web client.
http::Handler unknown_api_paths_refused(http::Handler web_client) {
    return [web_client = std::move(web_client)](http::Request& req) -> Task<http::Response> {
        // The trailing slash is part of the test: "/api/projcts" gets the 404, while "/api" and
        // "/apiary" go on to the web client. Real API routes do not come here, since this handler
        // sits behind the fallback.
        if (req.path.starts_with("/api/")) co_return http::error(404, "Not found");
        co_return co_await web_client(req);
    };
}

}  // namespace

RouteTable route_table(const std::shared_ptr<AppState>& state) {
    // One context, so the login route and set-key share the state they read.
    auto auth_ctx = auth_context(*state);
    // The order follows RouteTable: open first, guarded second. Both are still without layers, and
    // swapping them would put the session check on the login route.
    return {public_routes(*state, auth_ctx), protected_routes(state, auth_ctx)};
}

std::expected<http::Handler, std::vector<std::string>> build_application(std::shared_ptr<AppState> state,
                                                                         http::Handler web_client) {
    auto [app, guarded] = route_table(state);
    // Has to come before the merge. Once the routers are one, a layer on the whole would also
    // cover the health and login routes, and nobody without a session could log in to get one.
    guarded.layer_routes(auth::require_session(state->settings, state->listen_host));
    app.merge(std::move(guarded));
    http::Handler pages = unknown_api_paths_refused(std::move(web_client));
    // The fallback is not part of the guarded router, so the session check is handed to it
    // separately. It also gets the page handler, already wrapped so that unknown API paths are
    // refused.
    app.fallback(routes::proxy::referer_fallback(
        proxy_context(*state), auth::require_session(state->settings, state->listen_host), std::move(pages)));
    // Asked only after the merge and the fallback, so that mistakes from the whole assembly are in
    // the list, and before the router is moved from below. The caller prints each text and does
    // not start serving.
    if (!app.errors().empty()) return std::unexpected(app.errors());
    // Read from the inside out: a request passes the log, then CORS, then the cross-site guard,
    // then the router. A refusal by the guard therefore still travels back through the CORS layer
    // and is timed and logged like any other answer.
    return with_request_log(http::cors(auth::cross_site_guard(std::move(app).handler())));
}

}  // namespace kestrova::app
