/*
 * Starts, restarts, queries and ends terminals that share one id-keyed map. A start launches the
 * program, registers a record, then hands the output reader to a pump, which reports the exit back
 * through a callback. A restart swaps in a copied record with a new run, so existing subscribers
 * keep their broadcast. Ending a terminal takes the record out of the map first and then closes
 * the writer and terminates the child off the calling thread. Idle times sit in a separate table
 * with its own mutex, which is never held across a suspension.
 */
#include "terminal/terminal_manager.hpp"

#include <pthread.h>

#include <condition_variable>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/config_dir.hpp"
#include "terminal/activity_task.hpp"
#include "terminal/cli_command.hpp"
#include "terminal/output_pump.hpp"
#include "terminal/shell.hpp"
#include "util/blocking_pool.hpp"
#include "util/debug_text.hpp"
#include "util/logger.hpp"
#include "util/uuid.hpp"

namespace kestrova::terminal {

namespace {

// Installers run from the user's home folder, or the root when it is unknown.
std::string command_terminal_folder() { return platform::home_dir_or_root().string(); }

}  // namespace

// The thread that runs every terminal's input writes and timers.
struct TerminalManager::IoThread {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    // Declared last because the thread starts during construction and uses the context at once;
    // the work guard, made before it, keeps run() from returning while nothing is queued.
    std::thread thread{[this] {
        ::pthread_setname_np(::pthread_self(), "terminal-io");
        context.run();
    }};

    // Dropping the guard alone would let run() continue until pending timers fire, such as a 30 s
    // watch; stop() makes it return early. The join must finish before the context member is
    // destroyed.
    ~IoThread() {
        work.reset();
        context.stop();
        thread.join();
    }
};

// Counts the pumps still running, so that the manager outlives none of them.
struct TerminalManager::ActivePumps {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;

    // Returns a token whose deleter lowers the count when its last copy goes; a shared_ptr runs
    // its deleter even for a null pointer. The deleter captures self, so the counter outlives each
    // token.
    std::shared_ptr<void> enter(const std::shared_ptr<ActivePumps>& self) {
        std::lock_guard lock(mutex);
        ++running;
        return std::shared_ptr<void>(nullptr, [self](void*) {
            std::lock_guard lock(self->mutex);
            if (--self->running == 0) self->idle.notify_all();
        });
    }

    void wait_idle() {
        std::unique_lock lock(mutex);
        idle.wait(lock, [this] { return running == 0; });
    }
};

TerminalManager::TerminalManager(ManagerOptions options)
    : options_(std::move(options)), io_(std::make_unique<IoThread>()), pumps_(std::make_shared<ActivePumps>()) {}

// The order matters: records go first, because a pump ends only when its terminal hangs up, and
// the io thread goes last, because its executor was handed to the launched runs. This blocks the
// calling thread until the last pump token is dropped.
TerminalManager::~TerminalManager() {
    // Releasing the records hangs every terminal up, which ends its pump;
    // the children end with their last holder.
    terminals_->take_all();
    pumps_->wait_idle();
    io_.reset();
}

std::expected<Launched, TerminalError> TerminalManager::launch(LaunchSpec spec) {
    return launch_in_pty(std::move(spec), options_.scrollback_limit, io_->context.get_executor());
}

Task<std::expected<std::string, TerminalError>> TerminalManager::create_terminal(
    std::string project_id, std::string cwd, std::optional<std::string> shell,
    std::optional<std::vector<std::string>> args) {
    std::string id = util::uuid_v4();
    ShellCommand program = choose_shell(shell, args);
    logging::get("kestrova::terminal")
        ->info("[terminal] spawn shell=" + program.program + " args=" + util::debug_list(program.args) + " cwd=" + cwd +
               " project=" + project_id);
    co_return start_plain_terminal(std::move(id), std::move(project_id),
                                   {program.program, program.args, std::move(cwd), {}, {}});
}

Task<std::expected<std::string, TerminalError>> TerminalManager::spawn_command_terminal(std::string program,
                                                                                        std::vector<std::string> args) {
    std::string id = util::uuid_v4();
    std::string cwd = command_terminal_folder();
    logging::get("kestrova::terminal")
        ->info("[terminal] spawn command program=" + program + " args=" + util::debug_list(args) + " cwd=" + cwd);
    co_return start_plain_terminal(std::move(id), std::string(global_project_id),
                                   {std::move(program), std::move(args), std::move(cwd), {}, {24, 120}});
}

std::expected<std::string, TerminalError> TerminalManager::start_plain_terminal(std::string id, std::string project_id,
                                                                                LaunchSpec spec) {
    // Copied before the spec is moved into launch; the record needs it too.
    std::string cwd = spec.cwd;
    auto launched = launch(std::move(spec));
    if (!launched) return std::unexpected(launched.error());

    auto record = std::make_shared<Terminal>();
    record->id = id;
    record->project_id = std::move(project_id);
    record->cwd = std::move(cwd);
    record->run = std::move(launched->run);
    // The record must be in the map before the pump starts: the exit callback finds the terminal
    // by id, so a program that ended at once would otherwise have its exit code dropped.
    terminals_->insert(record);
    start_pump(*record, std::move(launched->reader));
    start_watch(*record);
    return id;
}

Task<std::expected<std::string, TerminalError>> TerminalManager::spawn_cli_terminal(std::string id, std::string cwd,
                                                                                    std::string cli_type,
                                                                                    std::optional<std::string> command,
                                                                                    std::optional<std::uint16_t> cols,
                                                                                    std::optional<std::uint16_t> rows) {
    auto cli = build_agent_cli_command(command, cli_type, cwd);
    // Whatever stops the command from being built is reported as command_not_found, with the
    // underlying text as its detail.
    if (!cli) co_return std::unexpected(TerminalError{TerminalError::Kind::command_not_found, cli.error().message()});
    logging::get("kestrova::terminal")->info("[terminal] spawn_cli id=" + id + " cli_type=" + cli_type + " cwd=" + cwd);
    // The size is rows first, although this method takes columns first. With neither given it is
    // 24 rows by 80 columns; cols 120 alone gives 24 by 120.
    auto launched = launch({cli->program, cli->args, cwd, cli->env, {rows.value_or(24), cols.value_or(80)}});
    if (!launched) co_return std::unexpected(launched.error());

    auto record = std::make_shared<Terminal>();
    record->id = id;
    record->project_id = "__auggie__";
    record->cwd = std::move(cwd);
    // The presence of cli marks an agent terminal: activity subscriptions, user messages and the
    // idle clean-up all test for it.
    record->cli.emplace();
    record->run = std::move(launched->run);
    // Subscribed before the pump starts, so the activity task sees the first byte.
    start_activity_task(io_->context.get_executor(), record->output_tx.subscribe(), record->cli->activity_tx,
                        record->cli->activity_log);
    terminals_->insert(record);
    start_pump(*record, std::move(launched->reader));
    start_watch(*record);
    co_return id;
}

// Claims the exited terminal, launches a new shell in the old folder, swaps the records, then ends
// the old run. Each path after the claim calls finish_restart; one that did not would leave the
// terminal refusing further restarts.
Task<std::expected<void, TerminalError>> TerminalManager::restart_terminal(
    std::string id, std::optional<std::string> shell, std::optional<std::vector<std::string>> args) {
    auto current = terminals_->find(id);
    if (!current) co_return std::unexpected(TerminalError::not_found(id));
    // The check and the claim are one locked step, so of two simultaneous restarts one goes on and
    // the other gets not_exited, as does a restart of a running terminal.
    if (!current->exit->claim_restart()) co_return std::unexpected(TerminalError::not_exited(id));

    ShellCommand program = choose_shell(shell, args);
    auto launched = launch({program.program, program.args, current->cwd, {}, {}});
    if (!launched) {
        current->exit->finish_restart(false);
        co_return std::unexpected(launched.error());
    }
    // The copy shares the broadcast, exit state, client counter and agent extras with the old
    // record; only the run is replaced. The old record stays unchanged for those still holding it.
    auto record = std::make_shared<Terminal>(*current);
    record->run = std::move(launched->run);
    if (!terminals_->replace(current, record)) {
        // Killed while the new shell started.
        current->exit->finish_restart(false);
        co_await end_run(record->run);
        co_return std::unexpected(TerminalError::not_found(id));
    }
    // Must come before the pump starts: this clears the exit state, and for a shell that ends at
    // once it would otherwise erase the exit the new pump had just recorded.
    current->exit->finish_restart(true);
    start_pump(*record, std::move(launched->reader));
    co_await end_run(current->run);
    co_return std::expected<void, TerminalError>{};
}

Task<std::expected<void, TerminalError>> TerminalManager::write(std::string id, std::string bytes) {
    auto record = terminals_->find(id);
    if (!record) co_return std::unexpected(TerminalError::not_found(id));
    // The record stays in the coroutine frame during the wait, so the writer remains alive even if
    // the terminal is killed meanwhile.
    auto written = co_await record->run.writer->write(bytes);
    co_return written;
}

Task<std::expected<void, TerminalError>> TerminalManager::kill_terminal(std::string id) {
    // Removal comes first, so later lookups miss the terminal, and of two simultaneous kills only
    // the one that gets the record ends the run.
    auto record = terminals_->remove(id);
    if (!record) co_return std::unexpected(TerminalError::not_found(id));
    co_await end_run(record->run);
    co_return std::expected<void, TerminalError>{};
}

Task<bool> TerminalManager::wait_for_exit(std::string id) {
    auto subscription = subscribe_output(id);
    if (!subscription) co_return false;
    // The exit is recorded before it is broadcast: one recorded now may be missing from the receiver.
    if (auto status = exit_status(id); status && status->exited) co_return true;
    // Output, readiness, folder and slow-start events are read and skipped until an exit arrives
    // or the receiver yields nothing.
    for (;;) {
        auto event = co_await subscription->receiver.recv();
        if (!event) co_return false;
        if (std::holds_alternative<TerminalEvent::Exit>(event->value)) co_return true;
    }
}

void TerminalManager::start_pump(const Terminal& record, platform::PtyReader reader) {
    // Held weakly, so a pump still draining does not prolong the map's life; once the map is gone,
    // the exit code is discarded.
    std::weak_ptr<TerminalMap> terminals = terminals_;
    // The scrollback pointer serves as the run's identity, since the id and the exit state are
    // shared across restarts. If run A reports its code after run B has replaced it, the pointers
    // differ and B is not marked as exited.
    auto record_exit = [terminals, id = record.id, scrollback = record.run.scrollback](std::int32_t code) {
        auto map = terminals.lock();
        if (!map) return;
        // A run replaced by a restart no longer speaks for the terminal.
        if (auto current = map->find(id); current && current->run.scrollback == scrollback)
            current->exit->set_exited(code);
    };
    // The running token is taken here, before the pump starts, so the destructor's wait cannot
    // miss it. Neither the record nor its master is handed over: a pump holding either would keep
    // the terminal from hanging up when its record is released.
    start_output_pump({
        .running = pumps_->enter(pumps_),
        .id = record.id,
        .reader = std::move(reader),
        .output_tx = record.output_tx,
        .scrollback = record.run.scrollback,
        .ready = record.run.ready,
        .pending_image = record.run.pending_image,
        .writer = record.run.writer,
        .child = record.run.child,
        .exit_code_wait = options_.exit_code_wait,
        .record_exit = std::move(record_exit),
    });
}

void TerminalManager::start_watch(const Terminal& record) {
    start_slow_start_watch(io_->context.get_executor(), terminals_, record.id, record.run.scrollback,
                           options_.slow_start);
}

// Takes the run by reference, so the caller must keep its record alive until this completes; the
// callers hold it in their own coroutine frames.
Task<void> TerminalManager::end_run(const TerminalRun& run) {
    run.writer->close();
    // Terminating may wait out the grace period, 500 ms by default, so it goes to the blocking
    // pool instead of stalling the caller's thread. The lambda owns its share of the child.
    auto terminate = [child = run.child, grace = options_.kill_grace]() noexcept { child->terminate(grace); };
    co_await util::run_blocking(std::move(terminate));
}

std::shared_ptr<const Terminal> TerminalManager::find(std::string_view id) const { return terminals_->find(id); }

bool TerminalManager::has_terminal(std::string_view id) const { return find(id) != nullptr; }

std::optional<std::uint32_t> TerminalManager::ws_client_count(std::string_view id) const {
    auto record = find(id);
    if (!record) return std::nullopt;
    return record->ws_clients->load();
}

std::optional<OutputSubscription> TerminalManager::subscribe_output(std::string_view id) const {
    auto record = find(id);
    if (!record) return std::nullopt;
    auto receiver = record->output_tx.subscribe();
    return OutputSubscription{std::move(receiver), record->run.scrollback->snapshot(), record->run.ready->load()};
}

std::optional<ActivitySubscription> TerminalManager::subscribe_activity(std::string_view id) const {
    auto record = find(id);
    if (!record || !record->cli) return std::nullopt;
    auto receiver = record->cli->activity_tx.subscribe();
    return ActivitySubscription{std::move(receiver), record->cli->activity_log->snapshot(),
                                record->cli->user_messages->snapshot()};
}

std::optional<ExitState::Snapshot> TerminalManager::exit_status(std::string_view id) const {
    auto record = find(id);
    if (!record) return std::nullopt;
    // The result is a copy taken under the lock, so the program may exit or be restarted right
    // after it.
    return record->exit->get();
}

std::vector<std::string> TerminalManager::project_terminal_ids(std::string_view project_id) const {
    std::vector<std::string> ids;
    terminals_->for_each([&](const Terminal& record) {
        if (record.project_id == project_id) ids.push_back(record.id);
    });
    return ids;
}

std::expected<void, TerminalError> TerminalManager::set_pending_image(std::string_view id, std::string bytes) {
    auto record = find(id);
    if (!record) return std::unexpected(TerminalError::not_found(std::string(id)));
    // The slot belongs to the current run and is shared with its pump; a restarted terminal gets
    // the slot of its new run.
    record->run.pending_image->put(std::move(bytes));
    return {};
}

std::expected<void, TerminalError> TerminalManager::resize(std::string_view id, std::uint16_t rows,
                                                           std::uint16_t cols) {
    auto record = find(id);
    if (!record) return std::unexpected(TerminalError::not_found(std::string(id)));
    // Rows come first in the size. Both values have the same type, so swapping them would compile
    // without complaint.
    if (auto resized = record->run.master->resize({rows, cols}); !resized)
        return std::unexpected(TerminalError{TerminalError::Kind::resize, resized.error().message()});
    return {};
}

void TerminalManager::record_user_message(std::string_view id, std::string text) {
    auto record = find(id);
    // Unknown ids and plain shell terminals are ignored silently, as they have no message log.
    if (!record || !record->cli) return;
    record->cli->user_messages->push({std::move(text), unix_millis_now()});
}

void TerminalManager::note_client_attached(std::string_view id) {
    std::lock_guard lock(activity_mutex_);
    // Without an entry a terminal is no candidate for the idle clean-up, so one with a client is
    // spared. So is one for which no detach was ever noted.
    last_activity_.erase(std::string(id));
}

void TerminalManager::note_client_detached(std::string_view id) {
    std::lock_guard lock(activity_mutex_);
    // Overwrites any earlier time and does not look at the client counter, so the caller must
    // report only the departure of the last client.
    last_activity_[std::string(id)] = std::chrono::steady_clock::now();
}

// Works in stages: collects overdue ids under the mutex, filters them against the map without it,
// then kills them one after another.
Task<std::vector<std::string>> TerminalManager::cleanup_idle_cli_terminals(
    std::chrono::steady_clock::duration max_idle) {
    std::vector<std::string> idle;
    {
        std::lock_guard lock(activity_mutex_);
        // The steady clock keeps idle times correct when the system time is changed. The
        // comparison below is strict: with a limit of 30 minutes, a terminal idle for exactly 30
        // stays.
        auto now = std::chrono::steady_clock::now();
        for (const auto& [id, since] : last_activity_)
            if (now - since > max_idle) idle.push_back(id);
    }
    // Shell terminals are never ended here; ids of terminals gone meanwhile are left alone.
    std::erase_if(idle, [this](const std::string& id) {
        auto record = find(id);
        return !record || !record->cli;
    });
    for (const auto& id : idle) {
        logging::get("kestrova::terminal")->info("[terminal] Cleaning up idle CLI terminal: " + id);
        // The result is ignored: if someone else killed the terminal since the filter, this
        // reports not_found, and the id is still forgotten and returned.
        co_await kill_terminal(id);
        // Taken only after the kill has completed and released at the end of each round, so the
        // mutex is not held while the next kill is awaited.
        std::lock_guard lock(activity_mutex_);
        last_activity_.erase(id);
    }
    if (!idle.empty())
        logging::get("kestrova::terminal")
            ->info("[terminal] Cleaned up " + std::to_string(idle.size()) + " idle CLI terminals");
    co_return idle;
}

}  // namespace kestrova::terminal
