#include "app/run_server.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include "acp_manager/cleanup_task.hpp"
#include "acp_manager/manager.hpp"
#include "app/agent_manager_services.hpp"
#include "app/app_state.hpp"
#include "app/bind.hpp"
#include "app/browser.hpp"
#include "app/cli.hpp"
#include "app/console.hpp"
#include "app/descriptor_limit.hpp"
#include "app/env_file.hpp"
#include "app/instance_lock.hpp"
#include "app/routes.hpp"
#include "app/service.hpp"
#include "claws/manager.hpp"
#include "cron/scheduler.hpp"
#include "db/client_tools/resolve.hpp"
#include "db/manager.hpp"
#include "db/ssh_tunnel/autostart.hpp"
#include "design_process/design_process.hpp"
#include "git/watch/registry.hpp"
#include "goals/manager.hpp"
#include "http/server.hpp"
#include "platform/config_dir.hpp"
#include "platform/nvml.hpp"
#include "platform/openssl_setup.hpp"
#include "platform/signals.hpp"
#include "settings/handle.hpp"
#include "settings/legacy_import.hpp"
#include "settings/store.hpp"
#include "telegram/bridges.hpp"
#include "terminal/terminal_manager.hpp"
#include "util/io_context_group.hpp"
#include "util/logger.hpp"
#include "util/uuid.hpp"
#include "web_client/web_client.hpp"

namespace kestrova::app {

namespace {

// Goal loops hold agent connections: they end, with their judges, before the
// state goes, so no agent outlives the server. The goals stay active and are
// resumed at the next start.
void end_goal_loops(asio::io_context& ioc, goals::GoalManager& goals) {
    auto done = asio::co_spawn(ioc, goals.shutdown(), asio::use_future);
    ioc.restart();
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        ioc.run_one_for(std::chrono::milliseconds(100));
}

// Database sessions end with their pools, each close bounded by the manager's close wait.
void close_db_sessions(asio::io_context& ioc, db::DbManager& manager) {
    auto done = asio::co_spawn(ioc, manager.close_all("shutdown"), asio::use_future);
    ioc.restart();
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        ioc.run_one_for(std::chrono::milliseconds(100));
}

constexpr auto db_idle_sweep_period = std::chrono::seconds(300);

constexpr int exit_stopped = 101;

// A start-up failure: the message (and the error, when there is one) on
// standard error, then the stop exit code.
int stop_with(std::string_view message, std::string_view error = {}) {
    std::cerr << message;
    if (!error.empty()) std::cerr << ": " << error;
    std::cerr << std::endl;
    return exit_stopped;
}

std::optional<int> run_service_option(const Cli& cli) {
    if (cli.install_service) {
        auto done = service::install_logon_task(cli.host, cli.port);
        if (!done) {
            std::cerr << "Failed to install service: " << done.error().message << std::endl;
            return 1;
        }
        return 0;
    }
    if (cli.uninstall_service) {
        auto done = service::uninstall_logon_task();
        if (!done) {
            std::cerr << "Failed to uninstall service: " << done.error().message << std::endl;
            return 1;
        }
        return 0;
    }
    return std::nullopt;
}

std::shared_ptr<platform::Nvml> load_gpu_library() {
    auto nvml = platform::Nvml::load();
    if (!nvml) {
        logging::get("kestrova::app")->debug("NVML not available (GPU metrics disabled): " + nvml.error().message());
        return nullptr;
    }
    logging::get("kestrova::app")->debug("NVML initialized \u2014 GPU metrics available");
    return *nvml;
}

// Runs one awaited start-up step to its end; nothing is served yet, so a
// private context on the main thread is enough.
void run_startup_step(Task<void> step) {
    asio::io_context context;
    asio::co_spawn(context, std::move(step), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
    context.run();
}

Task<void> reset_auth(settings::SettingsHandle& store) {
    auto doc = co_await store.write();
    doc->accessKeyHash.reset();
    doc->sessionSecret.reset();
    auto copy = doc.copy();
    doc.unlock();
    if (auto saved = co_await settings::save_settings_async(std::move(copy)); !saved)
        logging::get("kestrova::app")->error("Failed to persist auth reset: " + saved.error().message);
    else
        std::cout << "Auth credentials cleared. Server starting without access key protection." << std::endl;
}

// Without an access key the API answers this machine only; say so, since
// the server listens on every interface by default.
void print_access_note(std::ostream& out, settings::SettingsHandle& store) {
    bool has_key = false;
    run_startup_step([](settings::SettingsHandle& s, bool& key) -> Task<void> {
        key = (co_await s.read())->accessKeyHash.has_value();
    }(store, has_key));
    if (!has_key) out << "No access key set: the API answers requests from this machine only.\n";
}

// One I/O thread per CPU this process may run on: more threads than the
// affinity mask allows only trade places on the same cores.
unsigned worker_threads() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        int n = CPU_COUNT(&allowed);
        if (n > 0) return static_cast<unsigned>(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// The idle pass over the agent command-line terminals: the ended terminals'
// tab records go too, saved once per id.
Task<void> end_idle_cli_terminals(std::shared_ptr<terminal::TerminalManager> terminals,
                                  std::shared_ptr<kestrova::app::SettingsManagerServices> services,
                                  std::chrono::steady_clock::duration max_idle) {
    auto ended = co_await terminals->cleanup_idle_cli_terminals(max_idle);
    for (const auto& id : ended) {
        auto saved = co_await services->remove_session_records(id);
        if (!saved)
            logging::get("kestrova::app")
                ->error("[cleanup] Failed to persist settings after cleanup of " + id + ": " + saved.error().message);
    }
}

// The environment file of the configuration folder, when there is one. The
// file may set KESTROVA_LOG, so a file that cannot be used is answered as the
// line to log once the logger is installed.
std::optional<std::string> load_config_env_file() {
    auto config = platform::find_config_dir();
    if (!config) return std::nullopt;
    const auto file = env_file_in(*config);
    if (auto loaded = load_env_file(file); !loaded)
        return "Warning: ignoring " + file.string() + ": " + loaded.error().message();
    return std::nullopt;
}

constexpr int lowest_priority = 19;

// Asking systemctl can take a while; the server answers meanwhile.
void print_tip_unless_logon_task() {
    // Only a tip depends on it: this thread and the systemctl it starts (which
    // inherits the value) yield the CPU to the first requests.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), lowest_priority);
    bool registered = false;
    try {
        registered = service::logon_task_registered();
    } catch (const std::exception&) {
    }
    if (registered) return;
    std::ostringstream tip;  // one write, not interleaved with other output
    print_logon_task_tip(tip, service::running_executable().value_or("kestrova"));
    std::cout << tip.str() << std::flush;
}

// How long the work no client needs waits after serving begins: loading
// libcrypto or starting systemctl meanwhile delayed the first answers by
// milliseconds.
constexpr auto after_first_answers = std::chrono::milliseconds(250);

// That work, on a thread of its own rather than the blocking pool: OpenSSL's
// set-up wants a thread that ends before the process (platform/openssl_setup.hpp),
// and the logon check needs nothing of the I/O context, so a shutdown before
// systemctl answers has nothing to hand the answer back to.
void finish_start_up(std::stop_token stop) {
    {
        std::mutex idle;
        std::condition_variable_any wake;
        std::unique_lock lock(idle);
        wake.wait_for(lock, stop, after_first_answers, [] { return false; });
        if (stop.stop_requested()) return;
    }
    platform::set_up_openssl();
    print_tip_unless_logon_task();
}

int start_and_serve(int argc, char** argv) {
    platform::ignore_broken_pipe_signal();

    const auto env_file_warning = load_config_env_file();
    logging::install();
    // At error level: the user's settings in that file are not applied.
    if (env_file_warning) logging::get("kestrova::app")->error(*env_file_warning);

    auto outcome = parse_command_line(argc, argv);
    if (auto* exit = std::get_if<CliExit>(&outcome)) {
        (exit->to_stderr ? std::cerr : std::cout) << exit->text << std::flush;
        return exit->code;
    }
    const Cli cli = std::get<Cli>(outcome);
    if (auto code = run_service_option(cli)) return *code;
    if (!raise_descriptor_limit()) logging::get("kestrova::app")->warn("could not raise the open-file limit");

    auto instance = InstanceLock::acquire(platform::config_dir());
    if (!instance) return stop_with(instance.error().message());
    const auto settings_file = settings::settings_path();
    settings::remove_stale_save_files(settings_file);
    auto loaded = settings::load_settings(settings_file);
    if (!loaded) return stop_with(loaded.error().message);

    asio::io_context ioc(static_cast<int>(worker_threads()));
    // Connections are spread over single-threaded contexts, one per CPU: a
    // connection stays on one thread, with no strand and no hand-over between threads.
    util::IoContextGroup connection_contexts(worker_threads(), "http-io");

    auto state = std::make_shared<AppState>();
    state->git_watchers = std::make_shared<git_watcher::GitWatcherRegistry>(ioc.get_executor());
    state->settings = std::make_shared<settings::SettingsHandle>(std::move(*loaded), settings_file);
    if (cli.reset_auth) run_startup_step(reset_auth(*state->settings));
    state->boot_id = util::uuid_v4();
    state->listen_host = cli.host;
    state->nvml = load_gpu_library();
    run_startup_step(settings::migrate_legacy_database(*state->settings));
    state->file_watchers = make_file_watcher_manager(state->settings);
    auto manager_services = std::make_shared<kestrova::app::SettingsManagerServices>(state->settings);
    state->acp_manager = std::make_shared<acp_manager::AcpManager>(ioc.get_executor(), manager_services);
    // Sessions and agent terminals no browser has watched for an hour are ended.
    acp_manager::CliTerminalPass cli_terminals =
        [terminals = state->terminal_manager, manager_services](std::chrono::steady_clock::duration max_idle) {
        return end_idle_cli_terminals(terminals, manager_services, max_idle);
    };
    asio::co_spawn(ioc, acp_manager::cleanup_task(state->acp_manager, std::move(cli_terminals)), asio::detached);
    state->goal_manager = std::make_shared<goals::GoalManager>(ioc.get_executor(),
                                                               goals::GoalStore{state->settings, state->acp_manager});
    asio::co_spawn(ioc, state->goal_manager->resume_active_goals(), asio::detached);
    asio::co_spawn(ioc, db::ssh_tunnel::tunnel_autostart_task(state->settings, state->ssh_tunnel_manager),
                   asio::detached);
    asio::co_spawn(ioc, db::client_tools::cli_tools_init_task(state->settings), asio::detached);
    state->db_manager = make_db_manager(state->secret_store, state->db_tunnels);
    asio::co_spawn(ioc, db::idle_sweep(state->db_manager, state->db_manager->shutdown_signal(), db_idle_sweep_period),
                   asio::detached);
    auto bridges = std::make_shared<telegram::TelegramBridges>(ioc.get_executor(), state->settings, state->acp_manager,
                                                               state->telegram_bots);
    state->claw_manager = std::make_shared<claws::ClawManager>(ioc.get_executor(), state->acp_manager, state->settings,
                                                               std::make_shared<cron::Scheduler>(ioc.get_executor()),
                                                               bridges, claws::ClawOptions());
    bridges->attach(state->claw_manager);

    auto app = build_application(state, web_client::handler());
    if (!app) {
        for (const auto& e : app.error()) std::cerr << e << std::endl;
        return stop_with("Invalid route table");
    }

    auto bound = bind_listener(ioc.get_executor(), cli.host, cli.port, std::cout);
    if (!bound) return stop_with(bound.error().message);
    // Before the banner: whoever saw it can rely on a second start naming this address.
    instance->record_address("http://" + address_text(cli.host, bound->port));
    print_access_note(std::cout, *state->settings);
    print_start_banner(std::cout, cli.host, bound->port);
    std::cout << std::flush;
    if (!cli.no_open) {
        if (auto opened = open_browser(browser_address(bound->port)); !opened)
            return stop_with("failed to spawn thread", opened.error().message());
    }

    http::Server server(std::move(*app), {}, state->listening_ports);
    // Closing the terminal (SIGHUP) drains like Ctrl+C and SIGTERM.
    asio::signal_set signals(ioc, SIGINT, SIGTERM, SIGHUP);
    int signals_seen = 0;
    std::function<void()> watch_signals = [&] {
        signals.async_wait([&](const boost::system::error_code& ec, int) {
            if (ec) return;
            // The first signal drains; a second one ends the process at once.
            if (++signals_seen > 1) std::_Exit(130);
            logging::get("kestrova::app")->info("Shutting down: waiting for open connections to end");
            server.shutdown();
            watch_signals();
        });
    };
    watch_signals();

    asio::co_spawn(ioc, claws::claw_scheduler_task(state->claw_manager), asio::detached);
    std::exception_ptr serve_error;
    asio::co_spawn(ioc, server.serve(std::move(bound->acceptor), connection_contexts.executors()),
                   [&](std::exception_ptr e) {
        serve_error = e;
        ioc.stop();
        connection_contexts.stop();
    });
    // Joined before the context and the state it outlives are gone.
    std::jthread start_up_rest(finish_start_up);

    std::vector<std::thread> workers;
    for (unsigned i = 1; i < worker_threads(); ++i) workers.emplace_back([&ioc] { ioc.run(); });
    ioc.run();
    for (auto& t : workers) t.join();
    connection_contexts.join();
    end_goal_loops(ioc, *state->goal_manager);
    state->design_process->shutdown();
    close_db_sessions(ioc, *state->db_manager);

    if (serve_error) {
        try {
            std::rethrow_exception(serve_error);
        } catch (const std::exception& e) {
            return stop_with("Server error", e.what());
        }
    }
    return 0;
}

}  // namespace

int run(int argc, char** argv) {
    // Whatever the environment holds, the start fails with its reason rather than an abort.
    try {
        return start_and_serve(argc, argv);
    } catch (const std::exception& e) {
        return stop_with("Start-up failed", e.what());
    }
}

}  // namespace kestrova::app
