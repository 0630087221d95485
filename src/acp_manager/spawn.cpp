/*
 * Starts an agent process with its connection thread and registers the pair under a session id, or
 * attaches to a live connection that already has that id. spawn_connection takes the id's spawn
 * lock, starts the process, hands it to the thread and waits for the thread's one init answer. A
 * ready session and one that waits for a login are both registered; other outcomes end the process
 * group. The connection state is shared by the thread, the event log subscriber and the handle.
 */
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "acp_manager/connection_runner.hpp"
#include "acp_manager/event_log_subscriber.hpp"
#include "acp_manager/manager.hpp"
#include "terminal/agent_process.hpp"
#include "util/blocking_pool.hpp"
#include "util/debug_text.hpp"

namespace kestrova::acp_manager {

namespace {

std::map<std::string, std::string> environment_of(const settings::AgentEntry& agent) {
    std::map<std::string, std::string> env;
    // A name listed twice keeps its last value.
    for (const auto& [name, value] : agent.env) env.insert_or_assign(name, value);
    return env;
}

// Ends the agent's process group unless the spawn hands the agent over: a
// spawn that fails or is abandoned leaves no agent behind.
class AgentGuard {
public:
    AgentGuard(std::shared_ptr<platform::Process> process, std::chrono::milliseconds grace)
        : process_(std::move(process)), grace_(grace) {}
    // A copy would end the same process group a second time.
    AgentGuard(const AgentGuard&) = delete;
    AgentGuard& operator=(const AgentGuard&) = delete;
    // A destructor cannot await, so the termination goes to the blocking pool, and the job keeps
    // the process object alive until it has run.
    ~AgentGuard() {
        if (!process_) return;
        util::BlockingPool::shared().submit(
            [process = std::move(process_), grace = grace_]() noexcept { process->terminate_group(grace); });
    }

    // Ends the group now and waits for it.
    Task<void> end() {
        // The guard is emptied before the wait, so its destructor finds nothing left to end, even
        // if the coroutine is dropped while waiting.
        auto process = std::exchange(process_, nullptr);
        if (!process) co_return;
        auto grace = grace_;
        co_await util::run_blocking([&]() noexcept { process->terminate_group(grace); });
    }
    // Drops only the guard's share; the process lives on through its other owners.
    void release() { process_.reset(); }

private:
    std::shared_ptr<platform::Process> process_;
    std::chrono::milliseconds grace_;
};

}  // namespace

// Answers from the shared state, without asking the agent, and reports the session as loaded
// however it first came about. The connections lock is taken before the state's lock; code that
// needs both must keep this order or risk a deadlock.
std::optional<AcpSessionInfo> AcpManager::attach_to_live(const std::string& session_id) const {
    std::lock_guard lock(connections_mutex_);
    auto it = connections_.find(session_id);
    // A dead handle stays in the map here; a spawn that follows takes it out in register_handle.
    if (it == connections_.end() || !it->second.is_alive()) return std::nullopt;
    log("[acp] spawn_connection attaching to existing id=" + session_id);
    const AcpSessionState& state = *it->second.state;
    std::lock_guard record(state.mutex);
    return AcpSessionInfo{{state.acp_session_id, resume_load, state.agent_info, state.modes, state.config_options,
                           state.commands, state.models},
                          session_id};
}

// Puts the new handle in the map and gives back the one it displaced, so that the caller can tear
// that down after the lock is released. A displaced handle is returned whether or not `ready` is
// set; the flag only governs the log line.
std::optional<ConnectionHandle> AcpManager::register_handle(const std::string& session_id, ConnectionHandle handle,
                                                            bool ready) {
    std::optional<ConnectionHandle> replaced;
    {
        std::lock_guard lock(connections_mutex_);
        if (auto it = connections_.find(session_id); it != connections_.end()) {
            replaced.emplace(std::move(it->second));
            // emplace does not overwrite an existing key, so the old entry has to go first.
            connections_.erase(it);
        }
        connections_.emplace(session_id, std::move(handle));
    }
    if (replaced && ready) log("[acp] spawn_connection replacing old handle id=" + session_id);
    return replaced;
}

Task<void> AcpManager::retire(ConnectionHandle handle) {
    // The blocking job uses the options by reference, so this copy keeps them in the coroutine's
    // frame until the job is done.
    auto options = options_;
    co_await util::run_blocking([&]() noexcept { destroy_handle(std::move(handle), *options); });
}

Task<std::expected<AcpSessionInfo, SpawnError>> AcpManager::spawn_connection(SpawnRequest request) {
    const std::string& id = request.session_id;
    // The map's lock is held only to find or create the slot; the async mutex is the one held
    // across the waits below. The shared pointer keeps that mutex alive even if destroy_connection
    // erases the slot meanwhile.
    std::shared_ptr<util::AsyncMutex> spawn_lock;
    {
        std::lock_guard lock(spawn_locks_mutex_);
        auto& slot = spawn_locks_[id];
        if (!slot) slot = std::make_shared<util::AsyncMutex>();
        spawn_lock = slot;
    }
    auto held = co_await spawn_lock->lock();

    // Checked only once the spawn lock is held: a caller that queued behind another spawn finds
    // the connection it registered and attaches, instead of starting a second agent.
    if (auto attached = attach_to_live(id)) co_return std::move(*attached);

    const auto& agent = request.agent;
    log("[acp] spawn_connection start id=" + id + " cmd=" + agent.command + " args=" + util::debug_list(agent.args));
    auto env = environment_of(agent);
    auto started = co_await util::run_blocking(
        [&]() noexcept { return terminal::spawn_agent_process(agent.command, agent.args, env, request.cwd.string()); });
    if (!started) co_return std::unexpected(SpawnError::plain(started.error().message()));
    auto process = std::make_shared<platform::Process>(std::move(*started));
    auto pid = static_cast<std::uint32_t>(process->pid());
    log("[acp] spawn_connection process spawned id=" + id + " pid=" + std::to_string(pid));
    // From here until release(), leaving the function ends the agent's process group. The failure
    // paths call end() themselves so that the agent is gone before the caller gets the error.
    AgentGuard guard(process, options_->kill_grace);

    auto [cmd_tx, cmd_rx] = util::Channel<AcpCommand>::create(command_channel_capacity);
    acp::EventSender event_tx(broadcast_capacity);
    auto [init_tx, init_rx] = util::OneShot<InitResult>::create();
    // Shared by the thread's command inbox and the handle, so both sides see the same flag.
    auto commands_open = std::make_shared<std::atomic<bool>>(true);
    auto state = std::make_shared<AcpSessionState>();

    // The thread gets the receiving end of the commands and the sending end of the init answer.
    // `event_tx` is copied, because the subscription and the handle below still need it.
    ConnectionInputs inputs{process,
                            request.cwd,
                            id,
                            request.project_id,
                            request.acp_session_id,
                            request.hydrate_from_session_id,
                            CommandInbox(std::move(cmd_rx), commands_open),
                            event_tx,
                            services_,
                            std::move(init_tx),
                            state,
                            options_};
    auto thread = ConnectionThread::start(
        "acp-" + id, [inputs = std::move(inputs)]() mutable { run_acp_thread(std::move(inputs)); });
    if (!thread) {
        co_await guard.end();
        co_return std::unexpected(SpawnError::plain(thread.error().message()));
    }

    log("[acp] spawn_connection waiting for init id=" + id);
    auto init = co_await init_rx.wait();
    // No value means that the thread gave up its sender without answering.
    if (!init) {
        co_await guard.end();
        co_return std::unexpected(SpawnError::plain("ACP thread died during initialization"));
    }
    if (auto* failed = std::get_if<InitResult::Failed>(&init->value)) {
        co_await guard.end();
        co_return std::unexpected(SpawnError::plain("ACP initialization failed: " + failed->message));
    }

    // Failed has been ruled out, so a null `ready` means AuthRequired and the std::get calls below
    // cannot throw.
    auto* ready = std::get_if<InitResult::Ready>(&init->value);
    if (ready) {
        log("[acp] spawn_connection init done id=" + id);
        // Filled before the handle is registered, so a later attach finds the session's data
        // complete. The lock ends with this block, ahead of the next wait.
        std::lock_guard record(state->mutex);
        state->acp_session_id = ready->info.acp_session_id;
        state->agent_info = ready->info.agent_info;
        state->modes = ready->info.modes;
        state->config_options = ready->info.config_options;
        state->commands = ready->info.commands;
        state->models = ready->info.models;
    } else {
        log("[acp] spawn_connection auth required id=" + id +
            " methods=" + std::to_string(std::get<InitResult::AuthRequired>(init->value).auth_methods.size()));
    }
    // Also for a connection waiting for a login, so that the events of the
    // session it opens afterwards reach the log and the relay.
    RelaySender relay_tx(options_->relay_capacity);
    // Runs detached with its own references to the state and the relay. The subscription must be
    // taken before `event_tx` is moved into the handle.
    asio::co_spawn(executor_, event_log_subscriber(event_tx.subscribe(), state, relay_tx, options_), asio::detached);

    ConnectionHandle handle{pid,
                            std::move(cmd_tx),
                            std::move(event_tx),
                            std::move(relay_tx),
                            state,
                            std::make_shared<std::atomic<std::uint32_t>>(0),
                            std::move(*thread),
                            process,
                            commands_open};
    // The handle now holds the process, so the guard lets go. Were it still armed during the
    // retire below, a spawn dropped at that wait would kill the agent just registered.
    guard.release();
    auto replaced = register_handle(id, std::move(handle), ready != nullptr);
    // Awaited with the spawn lock still held, so the caller gets its answer only after the old
    // connection's teardown.
    if (replaced) co_await retire(std::move(*replaced));

    if (ready) co_return std::move(ready->info);
    auto& login = std::get<InitResult::AuthRequired>(init->value);
    // Reported as an error although the connection stays registered; the id in it lets the client
    // address that connection for the login.
    co_return std::unexpected(
        SpawnError{SpawnError::AuthRequired{"ACP initialization failed: " + login.message, login.auth_methods, id}});
}

}  // namespace kestrova::acp_manager
