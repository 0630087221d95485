/*
 * Starts and stops claws, hands them requests and writes their finished turns to history. A start
 * looks up definition, agent and project in the settings, resets the claw's runtime record, spawns
 * the agent connection and then the request loop; a stop takes the loop and the queue out of the
 * record, answers the waiting callers and closes the connection. Callers put a request with a
 * reply slot into the record's queue and wait on that slot. A start or stop that reaches the
 * record raises its loop generation, by which an older loop can be told from the current one.
 */
#include <algorithm>

#include "claws/manager.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "acp/history_file.hpp"
#include "acp_manager/manager.hpp"
#include "claws/history.hpp"
#include "claws/log.hpp"
#include "claws/skill_file.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "util/blocking_pool.hpp"
#include "util/uuid.hpp"

namespace kestrova::claws {

namespace {

std::string spawn_error_text(const acp_manager::SpawnError& error) {
    return std::visit([](const auto& e) { return e.message; }, error.value);
}

bool has_text(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

ClawManager::ClawManager(asio::any_io_executor executor, std::shared_ptr<acp_manager::AcpManager> acp,
                         std::shared_ptr<settings::SettingsHandle> settings, std::shared_ptr<cron::Scheduler> scheduler,
                         std::shared_ptr<TelegramSeam> telegram, ClawOptions options)
    : executor_(std::move(executor)),
      acp_(std::move(acp)),
      settings_(std::move(settings)),
      scheduler_(std::move(scheduler)),
      telegram_(std::move(telegram)),
      options_(std::move(options)) {}

Task<ClawListing> ClawManager::list_claws() {
    auto doc = co_await settings_->read();
    if (!doc) co_return ClawListing();
    // The definitions are copied and the document unlocked before `runtimes_mutex_` is taken, so
    // the two locks are not held together.
    std::vector<settings::ClawDefinition> claws = doc->claws;
    doc.unlock();
    ClawListing out;
    std::lock_guard lock(runtimes_mutex_);
    for (auto& claw : claws) {
        auto it = runtimes_.find(claw.id);
        std::optional<ClawStatus> status;
        if (it != runtimes_.end()) status = it->second.to_status();
        out.emplace_back(std::move(claw), std::move(status));
    }
    co_return out;
}

std::optional<ClawStatus> ClawManager::get_status(std::string_view claw_id) const {
    std::lock_guard lock(runtimes_mutex_);
    auto it = runtimes_.find(std::string(claw_id));
    if (it == runtimes_.end()) return std::nullopt;
    return it->second.to_status();
}

void ClawManager::change_pending_permissions(std::string_view claw_id, int delta) {
    std::lock_guard lock(runtimes_mutex_);
    auto it = runtimes_.find(std::string(claw_id));
    if (it == runtimes_.end()) return;
    std::uint32_t& pending = it->second.pending_permissions;
    // The decrease is capped at the current count because the counter is unsigned: with 2 pending
    // and a delta of -3, min(2, 3) = 2 is taken off and 0 remains, instead of a wrap to a huge
    // number.
    if (delta > 0)
        pending += static_cast<std::uint32_t>(delta);
    else
        pending -= std::min(pending, static_cast<std::uint32_t>(-delta));
}

std::optional<std::vector<QueuedRequest>> ClawManager::get_queue(std::string_view claw_id) const {
    std::lock_guard lock(runtimes_mutex_);
    auto it = runtimes_.find(std::string(claw_id));
    if (it == runtimes_.end()) return std::nullopt;
    return it->second.queued();
}

// Answers a copy, so the caller can keep it after the settings lock is gone; later edits to the
// settings do not reach it.
Task<std::expected<settings::ClawDefinition, ClawError>> ClawManager::get_definition(std::string claw_id) {
    auto doc = co_await settings_->read();
    if (doc)
        for (const auto& claw : doc->claws)
            if (claw.id == claw_id) co_return claw;
    doc.unlock();
    co_return std::unexpected(ClawError{ClawError::Kind::definition_not_found, std::move(claw_id)});
}

Task<std::expected<std::filesystem::path, ClawError>> ClawManager::project_path(std::string project_id) {
    auto doc = co_await settings_->read();
    if (doc)
        for (const auto& project : doc->projects)
            if (project.id == project_id) co_return std::filesystem::path(project.path);
    doc.unlock();
    co_return std::unexpected(ClawError{ClawError::Kind::project_not_found, std::move(project_id)});
}

Task<std::expected<settings::AgentEntry, ClawError>> ClawManager::find_agent(std::string agent_id) {
    auto doc = co_await settings_->read();
    if (doc)
        for (const auto& agent : doc->agents)
            if (agent.id == agent_id) co_return agent;
    doc.unlock();
    co_return std::unexpected(ClawError{ClawError::Kind::agent_not_found, std::move(agent_id)});
}

// Hands out the same mutex for the same claw, made on first use. The plain lock guards only the
// map; the caller waits for the claw's own mutex after this has returned, so a long start of one
// claw does not hold up another.
std::shared_ptr<util::AsyncMutex> ClawManager::lifecycle_lock(const std::string& claw_id) {
    std::lock_guard lock(lifecycle_mutex_);
    auto& slot = lifecycle_locks_[claw_id];
    if (!slot) slot = std::make_shared<util::AsyncMutex>();
    return slot;
}

Task<void> ClawManager::delete_agent_history(const std::string& session_id) {
    // A folder set in the options wins over the one looked up. With no folder or no path for this
    // session there is nothing to delete.
    auto dir = options_.agent_history_dir;
    if (!dir) {
        auto found = acp::acp_history_dir();
        if (!found) co_return;
        dir = *found;
    }
    auto file = acp::history_path(*dir, session_id);
    if (!file) co_return;
    co_await util::run_blocking([&]() noexcept {
        std::error_code ec;
        std::filesystem::remove(*file, ec);
    });
}

Task<void> ClawManager::send_model(const std::string& session_id, const std::optional<std::string>& model_id) {
    // Best effort: no model in the definition, or no command sender for the session, means nothing
    // is sent, and the start goes on regardless.
    if (!has_text(model_id)) co_return;
    auto sender = acp_->get_command_sender(session_id);
    if (!sender) co_return;
    acp_manager::AcpCommand command(acp_manager::AcpCommand::SetModel{*model_id});
    co_await sender->send(std::move(command));
}

Task<std::expected<void, ClawError>> ClawManager::start_claw(std::string claw_id) {
    auto lock_of_claw = lifecycle_lock(claw_id);
    auto guard = co_await lock_of_claw->lock();
    if (!guard) co_return std::unexpected(ClawError{ClawError::Kind::start_cancelled});
    co_return co_await start_locked(claw_id);
}

// Needs the claw's lifecycle lock held by the caller. The lookups come before the record is
// touched, so a missing definition, agent or project leaves status, queue and loop as they were.
Task<std::expected<void, ClawError>> ClawManager::start_locked(const std::string& claw_id) {
    std::string session_id = session_id_of(claw_id);
    {
        // The block ends before the next co_await: a std::mutex held over a suspension could be
        // unlocked on another thread, which is not allowed. The check also precedes the deletion,
        // so a running claw keeps its agent history.
        std::lock_guard lock(runtimes_mutex_);
        auto it = runtimes_.find(claw_id);
        if (it != runtimes_.end() && is_running(it->second.status))
            co_return std::unexpected(ClawError{ClawError::Kind::already_running});
    }
    co_await delete_agent_history(session_id);
    auto definition = co_await get_definition(claw_id);
    if (!definition) co_return std::unexpected(definition.error());
    auto agent = co_await find_agent(definition->agentId);
    if (!agent) co_return std::unexpected(agent.error());
    auto project = co_await project_path(definition->projectId);
    if (!project) co_return std::unexpected(project.error());

    auto skill_written = co_await util::run_blocking([&]() noexcept { return write_claw_skill_file(*project); });
    if (!skill_written)
        log()->warn("[claw] generate_claw_skill_file failed for " + claw_id + ": " + skill_written.error().message());

    std::uint64_t generation = 0;
    std::deque<ClawRequest> dropped;  // their callers see the reply slot close
    std::optional<LoopTask> previous;
    {
        std::lock_guard lock(runtimes_mutex_);
        // A record from an earlier run is reused, with its ids and its generation count; only a
        // new one gets its ids here.
        auto [it, created] = runtimes_.try_emplace(claw_id);
        ClawRuntime& runtime = it->second;
        if (created) {
            runtime.definition_id = claw_id;
            runtime.connection_id = session_id;
        }
        runtime.status = ClawRunState::booting;
        // With no skill text there is nothing to load, so the flag starts out true.
        runtime.boot_skill_loaded = !has_text(definition->skill);
        dropped.swap(runtime.queue);
        previous = std::exchange(runtime.loop_task, std::nullopt);
        // If the old loop ran as generation 4, the new one gets 5. The abort below is only posted,
        // so the old loop may still run for a moment, and the number is what marks it as
        // superseded.
        generation = ++runtime.loop_generation;
    }
    if (previous) previous->abort();
    dropped.clear();

    acp_manager::SpawnRequest spawn;
    spawn.session_id = session_id;
    spawn.agent = std::move(*agent);
    spawn.cwd = *project;
    spawn.project_id = definition->projectId;
    auto spawned = co_await acp_->spawn_connection(std::move(spawn));
    if (!spawned) {
        // A claw whose agent never came up is not left booting forever.
        std::lock_guard lock(runtimes_mutex_);
        // The lock was not held during the spawn, so the record is marked dead only if its
        // generation is still the one this start gave it; a newer one is left alone.
        auto it = runtimes_.find(claw_id);
        if (it != runtimes_.end() && it->second.loop_generation == generation) it->second.status = ClawRunState::dead;
        co_return std::unexpected(ClawError{ClawError::Kind::spawn, spawn_error_text(spawned.error())});
    }
    log()->info("[claw] spawned connection id=" + session_id + " session=" + spawned->acp_session_id);

    auto task = LoopTask::spawn(executor_, loop_task(shared_from_this(), claw_id, generation));
    {
        std::lock_guard lock(runtimes_mutex_);
        auto it = runtimes_.find(claw_id);
        if (it != runtimes_.end()) {
            it->second.status = ClawRunState::idle;
            it->second.last_activity = ClawRuntime::Clock::now();
            it->second.loop_task = std::move(task);
        }
    }
    co_await telegram_->start_bridge(claw_id);
    // The status is already idle here, since jobs are made only while the claw runs.
    co_await rebuild_locked(claw_id);
    co_await send_model(session_id, definition->modelId);
    log()->info("[claw] start_claw complete id=" + claw_id);
    co_return std::expected<void, ClawError>();
}

Task<void> ClawManager::stop_claw(std::string claw_id) {
    auto lock_of_claw = lifecycle_lock(claw_id);
    auto guard = co_await lock_of_claw->lock();
    if (!guard) co_return;
    co_await stop_locked(claw_id);
}

// Needs the lifecycle lock like start_locked, and does nothing for a claw without a runtime
// record.
Task<void> ClawManager::stop_locked(const std::string& claw_id) {
    std::optional<LoopTask> task;
    std::deque<ClawRequest> taken;
    std::string connection_id;
    {
        std::lock_guard lock(runtimes_mutex_);
        auto it = runtimes_.find(claw_id);
        if (it == runtimes_.end()) co_return;
        ClawRuntime& runtime = it->second;
        task = std::exchange(runtime.loop_task, std::nullopt);
        connection_id = runtime.connection_id;
        taken.swap(runtime.queue);
        runtime.status = ClawRunState::stopped;
        ++runtime.loop_generation;  // whatever loop still runs ends at its next check
    }
    if (task) task->abort();
    for (auto& request : taken) {
        // Requests queued without a reply slot have nobody waiting. The others get an answer with
        // `success` false, so trigger_claw returns a response here, not the `stopped` error it
        // gives when a slot is just dropped.
        if (!request.responder) continue;
        ClawResponse response{request.id, "Claw stopped", request.source, 0, false};
        request.responder->send(std::move(response));
    }
    co_await acp_->destroy_connection(connection_id);
    co_await rebuild_locked(claw_id);
    co_await telegram_->stop_bridge(claw_id);
    log()->info("[claw] stop_claw complete id=" + claw_id);
}

// Both halves take the lifecycle lock themselves, so code that already holds it must not call
// this: it would wait for itself.
Task<std::expected<void, ClawError>> ClawManager::restart_claw(std::string claw_id) {
    co_await stop_claw(claw_id);
    co_return co_await start_claw(claw_id);
}

Task<void> ClawManager::start_all_auto_start() {
    auto doc = co_await settings_->read();
    if (!doc) co_return;
    std::vector<std::string> ids;
    for (const auto& claw : doc->claws)
        if (claw.enabled && claw.autoStart) ids.push_back(claw.id);
    doc.unlock();
    log()->info("[claw] start_all_auto_start: " + std::to_string(ids.size()) + " claws to auto-start");
    std::vector<util::OneShot<bool>::Receiver> finished;
    for (const auto& id : ids) {
        auto [sender, receiver] = util::OneShot<bool>::create();
        finished.push_back(std::move(receiver));
        auto self = shared_from_this();
        // The lambda captures nothing and takes everything as parameters: a coroutine keeps its
        // parameters in its own frame, while captures would die with the temporary lambda before
        // the task has finished.
        asio::co_spawn(
            executor_,
            [](std::shared_ptr<ClawManager> manager, std::string claw_id,
               util::OneShot<bool>::Sender finished_tx) -> Task<void> {
                auto started = co_await manager->start_claw(claw_id);
                if (!started)
                    log()->error("[claw] auto-start failed for " + claw_id + ": " + started.error().message());
                // Sent after a failed start too; the value means finished, not started, so one
                // failing claw does not leave the wait below hanging.
                finished_tx.send(true);
            }(std::move(self), id, std::move(sender)),
            asio::detached);
    }
    for (auto& receiver : finished) co_await receiver.wait();
}

Task<std::expected<ClawResponse, ClawError>> ClawManager::trigger_claw(std::string claw_id, std::string payload,
                                                                       std::string source) {
    {
        std::lock_guard lock(runtimes_mutex_);
        auto it = runtimes_.find(claw_id);
        if (it == runtimes_.end()) co_return std::unexpected(ClawError{ClawError::Kind::not_found});
        if (!is_running(it->second.status)) co_return std::unexpected(ClawError{ClawError::Kind::not_running});
    }
    auto [sender, receiver] = ResponseSlot::create();
    ClawRequest request;
    request.responder.emplace(std::move(sender));
    request.id = util::uuid_v4();
    request.source = std::move(source);
    request.payload = std::move(payload);
    request.created_at = unix_millis_now();
    {
        std::lock_guard lock(runtimes_mutex_);
        // Looked up again because the lock was released in between, and an iterator from the first
        // block may no longer be valid.
        auto it = runtimes_.find(claw_id);
        if (it == runtimes_.end()) co_return std::unexpected(ClawError{ClawError::Kind::not_found});
        it->second.queue.push_back(std::move(request));
    }
    auto answer = co_await receiver.wait();
    // No answer means the slot was closed unanswered, for instance when a new start dropped the
    // queue.
    if (!answer) co_return std::unexpected(ClawError{ClawError::Kind::stopped});
    co_return std::move(*answer);
}

Task<void> ClawManager::record_attached_turn(std::string claw_id, std::string payload, std::string response,
                                             bool success, std::uint64_t duration_ms) {
    ClawRequest request;
    request.id = util::uuid_v4();
    request.source = "attached";
    request.payload = std::move(payload);
    request.created_at = unix_millis_now();
    ClawResponse answer{request.id, std::move(response), "attached", duration_ms, success};
    co_await save_history(std::move(claw_id), std::move(request), std::move(answer));
}

void ClawManager::record_attached_turn_detached(std::string claw_id, AttachedTurn turn) {
    auto record = [](std::shared_ptr<ClawManager> self, std::string id, AttachedTurn t) -> Task<void> {
        co_await self->record_attached_turn(std::move(id), std::move(t.prompt), std::move(t.reply), t.success,
                                            t.duration_ms);
    };
    // The shared pointer passed along keeps the manager alive until the record has been handled,
    // while the caller goes on at once.
    asio::co_spawn(executor_, record(shared_from_this(), std::move(claw_id), std::move(turn)), asio::detached);
}

Task<void> ClawManager::save_history(std::string claw_id, ClawRequest request, ClawResponse response) {
    // Read afresh, so a `saveHistory` switched off or a name changed while the request ran already
    // counts for this record.
    auto definition = co_await get_definition(claw_id);
    if (!definition) {
        log()->error("[claw] save_history: " + definition.error().message());
        co_return;
    }
    if (!definition->saveHistory) co_return;
    auto project = co_await project_path(definition->projectId);
    if (!project) {
        log()->error("[claw] save_history: " + project.error().message());
        co_return;
    }
    HistoryRecord record{definition->name,
                         request.source,
                         response.request_id,
                         std::move(request.payload),
                         std::move(response.response),
                         request.created_at,
                         response.duration_ms,
                         response.success};
    // One instant serves both the text and the file name, so they cannot disagree by a second.
    auto now = std::chrono::system_clock::now();
    std::string text = history_text(record, now);
    std::string stem = local_file_stem(now);
    // The folder follows the current name: "My Claw!" becomes "my-claw", and a renamed claw whose
    // slug differs writes to another folder from then on.
    auto folder = *project / ".claw" / "history" / slugify(definition->name);
    auto written = co_await util::run_blocking([&]() noexcept { return write_history_file(folder, stem, text); });
    if (!written) log()->error("[claw] save_history: " + written.error().message());
}

}  // namespace kestrova::claws
