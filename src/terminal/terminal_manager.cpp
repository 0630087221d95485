#include "terminal/terminal_manager.hpp"

#include <boost/asio/this_coro.hpp>

#include "terminal/cli_command.hpp"
#include "terminal/log.hpp"
#include "terminal/output_pump.hpp"
#include "terminal/shell.hpp"
#include "util/blocking_pool.hpp"
#include "util/uuid.hpp"

namespace kestrova::terminal {

namespace {

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += "\"" + items[i] + "\"";
    }
    return out + "]";
}

}  // namespace

TerminalManager::TerminalManager(ManagerOptions options) : options_(std::move(options)) {}

std::shared_ptr<TerminalManager> make_terminal_manager() { return std::make_shared<TerminalManager>(); }

Task<std::expected<std::string, TerminalError>> TerminalManager::create_terminal(
    std::string project_id, std::string cwd, std::optional<std::string> shell,
    std::optional<std::vector<std::string>> args) {
    std::string id = util::uuid_v4();
    ShellCommand program = choose_shell(shell, args);
    log_line("[terminal] spawn shell=" + program.program + " args=" + quoted_list(program.args) + " cwd=" + cwd +
             " project=" + project_id);
    LaunchSpec spec{program.program, program.args, cwd, {}, {}};
    auto launched = co_await launch_in_pty(std::move(spec), options_.scrollback_limit);
    if (!launched) co_return std::unexpected(launched.error());

    auto record = std::make_shared<Terminal>();
    record->id = id;
    record->project_id = std::move(project_id);
    record->cwd = std::move(cwd);
    record->run = std::move(launched->run);
    auto scrollback = record->run.scrollback;
    register_run(std::move(record), std::move(launched->reader));
    start_slow_start_watch(co_await asio::this_coro::executor, weak_from_this(), id, std::move(scrollback),
                           options_.slow_start);
    co_return id;
}

Task<std::expected<std::string, TerminalError>> TerminalManager::spawn_cli_terminal(
    std::string id, std::string cwd, std::string cli_type, std::optional<std::string> command,
    std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows) {
    auto cli = build_agent_cli_command(command, cli_type, cwd);
    if (!cli) co_return std::unexpected(TerminalError{TerminalError::Kind::CommandNotFound, cli.error()});
    log_line("[terminal] spawn_cli id=" + id + " cli_type=" + cli_type + " cwd=" + cwd);
    platform::PtySize size{rows.value_or(24), cols.value_or(80)};
    LaunchSpec spec{cli->program, cli->args, cwd, cli->env, size};
    auto launched = co_await launch_in_pty(std::move(spec), options_.scrollback_limit);
    if (!launched) co_return std::unexpected(launched.error());

    auto record = std::make_shared<Terminal>();
    record->id = id;
    record->project_id = "__auggie__";
    record->cwd = std::move(cwd);
    record->cli.emplace();
    record->run = std::move(launched->run);
    auto scrollback = record->run.scrollback;
    // Subscribed before the pump starts, so the activity task sees the first byte.
    ActivityTaskInputs activity{record->output_tx.subscribe(), record->cli->activity_tx, record->cli->activity_log};
    register_run(std::move(record), std::move(launched->reader));
    start_slow_start_watch(co_await asio::this_coro::executor, weak_from_this(), id, std::move(scrollback),
                           options_.slow_start);
    ActivityTaskStarter starter;
    {
        std::lock_guard lock(mutex_);
        starter = activity_task_starter_;
    }
    if (starter) starter(std::move(activity));
    co_return id;
}

Task<std::expected<void, TerminalError>> TerminalManager::restart_terminal(
    std::string id, std::optional<std::string> shell, std::optional<std::vector<std::string>> args) {
    auto current = find(id);
    if (!current) co_return std::unexpected(TerminalError::not_found(id));
    if (!current->exit->claim_restart()) co_return std::unexpected(TerminalError::not_exited(id));

    ShellCommand program = choose_shell(shell, args);
    LaunchSpec spec{program.program, program.args, current->cwd, {}, {}};
    auto launched = co_await launch_in_pty(std::move(spec), options_.scrollback_limit);
    if (!launched) {
        current->exit->finish_restart(false);
        co_return std::unexpected(launched.error());
    }
    auto record = std::make_shared<Terminal>(*current);
    record->run = std::move(launched->run);
    bool swapped = false;
    {
        std::lock_guard lock(mutex_);
        if (auto it = terminals_.find(id); it != terminals_.end() && it->second == current) {
            it->second = record;
            swapped = true;
        }
    }
    if (!swapped) {
        // Killed while the new shell started.
        current->exit->finish_restart(false);
        co_await end_run(std::move(record->run));
        co_return std::unexpected(TerminalError::not_found(id));
    }
    current->exit->finish_restart(true);
    start_pump(*record, std::move(launched->reader));
    co_await end_run(current->run);
    co_return std::expected<void, TerminalError>{};
}

Task<std::expected<void, TerminalError>> TerminalManager::write(std::string id, std::string bytes) {
    auto record = find(id);
    if (!record) co_return std::unexpected(TerminalError::not_found(id));
    auto written = co_await record->run.writer->write(bytes);
    if (!written) co_return std::unexpected(TerminalError{TerminalError::Kind::Write, written.error()});
    co_return std::expected<void, TerminalError>{};
}

Task<std::expected<void, TerminalError>> TerminalManager::kill_terminal(std::string id) {
    std::shared_ptr<const Terminal> record;
    {
        std::lock_guard lock(mutex_);
        auto it = terminals_.find(id);
        if (it == terminals_.end()) co_return std::unexpected(TerminalError::not_found(id));
        record = std::move(it->second);
        terminals_.erase(it);
    }
    co_await end_run(record->run);
    co_return std::expected<void, TerminalError>{};
}

void TerminalManager::register_run(std::shared_ptr<Terminal> record, platform::PtyReader reader) {
    {
        std::lock_guard lock(mutex_);
        terminals_[record->id] = record;
    }
    start_pump(*record, std::move(reader));
}

void TerminalManager::start_pump(const Terminal& record, platform::PtyReader reader) {
    std::weak_ptr<TerminalManager> weak = weak_from_this();
    auto record_exit = [weak, id = record.id, scrollback = record.run.scrollback](std::int32_t code) {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        // A run replaced by a restart no longer speaks for the terminal.
        if (auto it = self->terminals_.find(id); it != self->terminals_.end() && it->second->run.scrollback == scrollback)
            it->second->exit->set_exited(code);
    };
    start_output_pump({record.id, std::move(reader), record.output_tx, record.run, options_.exit_code_wait,
                       std::move(record_exit)});
}

Task<void> TerminalManager::end_run(TerminalRun run) {
    run.writer->close();
    auto terminate = [child = run.child, grace = options_.kill_grace]() noexcept { child->terminate(grace); };
    co_await util::run_blocking(std::move(terminate));
}

std::shared_ptr<const Terminal> TerminalManager::find(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = terminals_.find(std::string(id));
    return it == terminals_.end() ? nullptr : it->second;
}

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
    return record->exit->get();
}

std::vector<std::string> TerminalManager::project_terminal_ids(std::string_view project_id) const {
    std::vector<std::string> ids;
    std::lock_guard lock(mutex_);
    for (const auto& [id, record] : terminals_)
        if (record->project_id == project_id) ids.push_back(id);
    return ids;
}

std::expected<void, TerminalError> TerminalManager::set_pending_image(std::string_view id, std::string bytes) {
    auto record = find(id);
    if (!record) return std::unexpected(TerminalError::not_found(std::string(id)));
    record->run.pending_image->put(std::move(bytes));
    return {};
}

std::expected<void, TerminalError> TerminalManager::resize(std::string_view id, std::uint16_t rows,
                                                           std::uint16_t cols) {
    auto record = find(id);
    if (!record) return std::unexpected(TerminalError::not_found(std::string(id)));
    if (auto resized = record->run.master->resize({rows, cols}); !resized)
        return std::unexpected(TerminalError{TerminalError::Kind::Resize, resized.error()});
    return {};
}

void TerminalManager::record_user_message(std::string_view id, std::string text) {
    auto record = find(id);
    if (!record || !record->cli) return;
    record->cli->user_messages->push({std::move(text), unix_millis_now()});
}

void TerminalManager::note_client_attached(std::string_view id) {
    std::lock_guard lock(activity_mutex_);
    last_activity_.erase(std::string(id));
}

void TerminalManager::note_client_detached(std::string_view id) {
    std::lock_guard lock(activity_mutex_);
    last_activity_[std::string(id)] = std::chrono::steady_clock::now();
}

Task<void> TerminalManager::end_idle_cli_terminals(std::chrono::steady_clock::duration max_idle) {
    std::vector<std::string> idle;
    {
        std::lock_guard lock(activity_mutex_);
        auto now = std::chrono::steady_clock::now();
        for (const auto& [id, since] : last_activity_)
            if (now - since > max_idle) idle.push_back(id);
    }
    for (const auto& id : idle) {
        auto record = find(id);
        if (!record || !record->cli) continue;
        log_line("[terminal] Cleaning up idle CLI terminal: " + id);
        co_await kill_terminal(id);
        std::lock_guard lock(activity_mutex_);
        last_activity_.erase(id);
    }
}

void TerminalManager::set_activity_task_starter(ActivityTaskStarter starter) {
    std::lock_guard lock(mutex_);
    activity_task_starter_ = std::move(starter);
}

}  // namespace kestrova::terminal
