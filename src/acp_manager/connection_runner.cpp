/*
 * Runs a whole agent connection on the calling thread: it turns the agent's stdin and stdout into
 * a JSON-RPC connection, registers the client handlers and awaits connection_loop. Beside that,
 * one task drives the transport and another watches for the agent's exit; both report through the
 * actor's inbox, which is how their news reaches the code that handles commands. Stderr is read on
 * a detached thread of its own. Once the connection coroutine ends, the remaining tasks are
 * cancelled and the context runs until they are done.
 */
#include "acp_manager/connection_runner.hpp"

#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "acp/client.hpp"
#include "acp/history_file.hpp"
#include "acp/permission.hpp"
#include "acp/stderr_forward.hpp"
#include "acp_manager/actor_inbox.hpp"
#include "acp_manager/agent_requests.hpp"
#include "acp_manager/client_handlers.hpp"
#include "acp_manager/connection_actor.hpp"
#include "acp_manager/connection_thread.hpp"
#include "acp_manager/local_tasks.hpp"
#include "acp_manager/raw_log.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::acp_manager {

namespace {

// Reports the agent's end to the session and ends the connection. Helpers it
// left in its process group are ended with it, which also reaps it. An agent
// that has exited can never answer, so the connection counts as dead before
// the report goes out, and a new spawn of the id starts a new agent.
Task<void> watch_agent_exit(std::shared_ptr<platform::Process> process, acp::EventSender events, ActorPoster actor,
                            std::shared_ptr<std::atomic<bool>> alive, std::chrono::milliseconds grace) {
    auto exited = co_await process->exited();
    if (!exited) co_return;  // cancelled: the connection is ending
    // Ending the group can take up to the grace period, so it runs on the blocking pool; on this
    // single-threaded context it would hold up every other task. The captured references stay
    // valid because the coroutine is suspended meanwhile.
    co_await util::run_blocking([&]() noexcept { process->terminate_group(grace); });
    auto status = process->status();
    // An exit code of 1 reads "Agent process exited (code 1)"; a status without a code, or no
    // status at all, reads as killed.
    std::optional<int> code = status ? status->code() : std::nullopt;
    std::string report = code ? "Agent process exited (code " + std::to_string(*code) + ")"
                              : std::string("Agent process was killed");
    alive->store(false);
    // The event informs the session's subscribers, while the inbox entry informs the actor. The
    // event copies the text because the entry then takes it over.
    events.send(acp::AcpEvent::Error{report});
    actor.try_send(ActorInput{ActorInput::AgentExited{std::move(report)}});
}

// The thread owns the pipe and a share of the options, since it is detached and can outlast the
// connection.
void start_stderr_reader(platform::Fd pipe, const std::string& session_id,
                         std::shared_ptr<const ManagerOptions> options) {
    if (!pipe) return;
    try {
        std::thread([pipe = std::move(pipe), name = "acp-stderr-" + session_id, options]() mutable {
            name_this_thread(name);
            acp::forward_agent_stderr(std::move(pipe), [&](std::string_view line) {
                diagnostic(*options, "[acp-agent-stderr] " + std::string(line));
            });
        }).detach();
    } catch (const std::system_error&) {
        // The connection goes on without the agent's diagnostics.
    }
}

// An ordinary end of stream is only logged and ends nothing by itself; the exit watcher reports
// the agent's end. A transport failure is posted to the actor, because no further answers can
// arrive.
Task<void> run_transport(std::shared_ptr<jsonrpc::Connection> rpc, ActorPoster actor, std::string label,
                         std::shared_ptr<const ManagerOptions> options) {
    auto ended = co_await rpc->run();
    if (ended) {
        log_raw_eof(label, *options);
        co_return;
    }
    actor.try_send(ActorInput{ActorInput::TransportFailed{ended.error().message()}});
}

// A session id that holds no claw id asks for the settings with none; the policy is then chosen
// from the session id and both settings.
Task<acp::PermissionPolicy> permission_policy(ManagerServices& services, const std::string& session_id) {
    std::optional<std::string> claw_id;
    if (auto id = acp::claw_id_of(session_id)) claw_id = std::string(*id);
    auto settings = co_await services.permission_settings(claw_id);
    co_return acp::choose_permission_policy(session_id, settings.claw_permission_mode,
                                            settings.auto_approve_permissions);
}

// A folder set in the options wins. Otherwise the lookup runs on the blocking pool, and its
// failure costs only the history, not the connection.
Task<std::optional<std::filesystem::path>> history_folder(const ManagerOptions& options) {
    if (options.history_dir) co_return options.history_dir;
    auto dir = co_await util::run_blocking([]() noexcept { return acp::acp_history_dir(); });
    if (!dir) {
        diagnostic(options, "[acp] no history folder: " + dir.error().message, spdlog::level::err);
        co_return std::nullopt;
    }
    co_return std::move(*dir);
}

// Both required pipes are checked before any task or thread starts, so an early failure leaves
// nothing to wind down. `tasks` must outlive this coroutine.
Task<std::expected<void, std::string>> run_connection(ConnectionInputs in, LocalTasks& tasks) {
    // Answers the spawner from here because the actor, which normally does so, has not started
    // yet.
    auto fail_early = [&](const char* text) -> std::expected<void, std::string> {
        if (in.init_reply) std::exchange(in.init_reply, std::nullopt)->send(InitResult{InitResult::Failed{text}});
        return std::unexpected(std::string(text));
    };
    platform::Fd to_agent = std::move(in.process->stdin_pipe());
    if (!to_agent) co_return fail_early("No stdin");
    platform::Fd from_agent = std::move(in.process->stdout_pipe());
    if (!from_agent) co_return fail_early("No stdout");
    start_stderr_reader(std::move(in.process->stderr_pipe()), in.session_id, in.options);
    // Has to be taken before the inbox moves the command channel out of `in`.
    auto alive = in.commands.alive_flag();
    ActorInbox inbox(std::move(in.commands), tasks);
    // Started ahead of the handshake, so an agent that exits during startup is noticed too.
    tasks.spawn(watch_agent_exit(in.process, in.event_tx, inbox.poster(), std::move(alive), in.options->kill_grace));

    const auto& executor = tasks.executor();
    jsonrpc::Connection::Options rpc_options;
    rpc_options.name = "kestrova-" + in.session_id;
    rpc_options.on_read = raw_read_logger(in.session_id, in.options);
    rpc_options.on_write = raw_write_logger(in.session_id, in.options);
    // release() gives up each descriptor to its stream, so a pipe has one owner and is closed
    // once.
    auto rpc = jsonrpc::Connection::create(asio::posix::stream_descriptor(executor, from_agent.release()),
                                           asio::posix::stream_descriptor(executor, to_agent.release()),
                                           std::move(rpc_options));

    auto policy = co_await permission_policy(*in.services, in.session_id);
    auto client = acp::AcpClient::create(executor, in.cwd, in.event_tx, policy, in.options->client);
    util::CancellationToken closing;
    register_client_handlers(*rpc, client, closing);
    auto history_dir = co_await history_folder(*in.options);

    // Starts after the handlers are registered, so an early request from the agent finds them in
    // place, and before the actor, whose "initialize" needs a running transport to get its answer.
    tasks.spawn(run_transport(rpc, inbox.poster(), in.session_id, in.options));
    ActorSetup setup{std::move(in.init_reply),
                     in.cwd,
                     in.session_id,
                     in.project_id,
                     initialize_request(),
                     in.acp_session_id,
                     in.hydrate_from_session_id,
                     in.event_tx,
                     in.services,
                     rpc,
                     client,
                     in.state,
                     std::move(history_dir),
                     in.options};
    auto ended = co_await connection_loop(std::move(setup), inbox, tasks);
    // Signals the registered handlers that the connection is ending before the transport is closed
    // under them.
    closing.cancel();
    rpc->close();
    if (!ended) co_return std::unexpected("ACP connection error: " + ended.error().display());
    co_return std::expected<void, std::string>();
}

Task<void> connection_main(ConnectionInputs inputs, LocalTasks& tasks) {
    // Takes a share of the options first, as `inputs` is moved away before the outcome can be
    // logged.
    auto options = inputs.options;
    auto outcome = co_await run_connection(std::move(inputs), tasks);
    if (!outcome) diagnostic(*options, "[acp] Thread error: " + outcome.error(), spdlog::level::warn);
}

}  // namespace

void run_acp_thread(ConnectionInputs inputs) {
    asio::io_context context(1);
    // Declared after the context, so it is destroyed before the executor it uses.
    LocalTasks tasks(context.get_executor());
    // The handler cancels the tasks whether the connection returned or threw. Without it, the exit
    // watcher would keep run() from returning for as long as the agent lives.
    asio::co_spawn(context, connection_main(std::move(inputs), tasks),
                   [&tasks](std::exception_ptr) { tasks.cancel_all(); });
    // Returns once the connection and every task it left behind have finished.
    context.run();
}

}  // namespace kestrova::acp_manager
