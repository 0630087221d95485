/*
 * Works through a claw's request queue one request at a time. process_loop takes the front
 * request, renews the connection if the definition asks for it, composes the prompt, runs the
 * turn, saves the history and then answers the caller. The runtimes are shared state under
 * runtimes_mutex_, which is released before every co_await, so what was read under it must be
 * checked again afterwards. The loop generation tells a loop whether it still owns the queue.
 * After a crash, handle_crash decides the status, and loop_task restarts the claw if that status
 * still counts as running.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "acp_manager/manager.hpp"
#include "claws/log.hpp"
#include "claws/manager.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::claws {

namespace {

// Judges by the error text alone, as a case-sensitive substring search: "stream closed" and
// "exited with 1" match, "Closed" does not. The wording of ClawError messages therefore steers
// crash handling.
bool means_agent_died(std::string_view error) {
    return error.find("closed") != std::string_view::npos || error.find("exit") != std::string_view::npos;
}

// Returns false when the wait was cut short. as_tuple hands the error code back as a value, so a
// cancelled timer does not throw here.
Task<bool> sleep_for(std::chrono::milliseconds span) {
    asio::steady_timer timer(co_await asio::this_coro::executor, span);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

Task<bool> aborted() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
    auto span = std::chrono::steady_clock::now() - start;
    // Cast to unsigned, a negative span would become a huge number.
    if (span.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

// The text of one answer piece: a text block's "text", or a plain string.
void append_chunk(const nlohmann::ordered_json& content, std::string& answer) {
    // An object without a string "text", or content of another type, adds nothing to the answer.
    if (content.is_object()) {
        auto it = content.find("text");
        if (it != content.end() && it->is_string()) answer += it->get_ref<const std::string&>();
    } else if (content.is_string()) {
        answer += content.get_ref<const std::string&>();
    }
}

}  // namespace

// Runs one turn: sends the prompt to the claw's session, then reads events until one ends the
// turn. The chunks "Hel" and "lo" give "Hello". An error event ends the turn with the agent's
// message, and the text gathered so far is dropped.
Task<std::expected<std::string, ClawError>> ClawManager::process_request(const std::string& claw_id,
                                                                         const std::string& prompt,
                                                                         const std::string& permission_mode) {
    using Kind = ClawError::Kind;
    std::string session_id = session_id_of(claw_id);
    // Subscribing comes before sending; the other way round, events sent right after the prompt
    // could be missed.
    auto events = acp_->subscribe_events(session_id);
    if (!events) co_return std::unexpected(ClawError{Kind::connection_not_found});
    auto sender = acp_->get_command_sender(session_id);
    if (!sender) co_return std::unexpected(ClawError{Kind::connection_not_found});
    acp_manager::AcpCommand command(acp_manager::AcpCommand::Prompt{prompt, {}});
    bool sent = co_await sender->send(std::move(command));
    if (!sent) co_return std::unexpected(ClawError{Kind::prompt_not_sent});

    std::string answer;
    for (;;) {
        auto next = co_await events->recv();
        if (!next) {
            // A lag is logged and does not end the turn; reading goes on with the next event the
            // receiver delivers.
            if (next.error().kind == util::RecvError::Kind::lagged) {
                log()->warn("[claw] event receiver lagged by " + std::to_string(next.error().missed) + " messages");
                continue;
            }
            // Cancellation keeps a kind of its own; the remaining receive errors all end the turn
            // as connection_closed.
            if (next.error().kind == util::RecvError::Kind::cancelled)
                co_return std::unexpected(ClawError{Kind::cancelled});
            co_return std::unexpected(ClawError{Kind::connection_closed});
        }
        const acp::AcpEvent& event = *next->event;
        // Event kinds without a branch below are skipped, and the wait goes on.
        if (const auto* chunk = event.get_if<acp::AcpEvent::MessageChunk>()) {
            append_chunk(chunk->content, answer);
        } else if (const auto* question = event.get_if<acp::AcpEvent::PermissionRequest>()) {
            // The other permission modes do nothing with the question at this point.
            if (permission_mode == "ask_via_telegram") telegram_->ask_permission(claw_id, session_id, *question);
        } else if (event.get_if<acp::AcpEvent::PromptEnd>()) {
            co_return answer;
        } else if (const auto* error = event.get_if<acp::AcpEvent::Error>()) {
            co_return std::unexpected(ClawError{Kind::agent_error, error->message});
        }
    }
}

// Replaces the agent with a new one under the same session id. The old connection and its history
// go first, so an error from a later step means that no new agent took their place; process_loop
// then reports that error as the outcome of the request.
Task<std::expected<void, ClawError>> ClawManager::renew_connection(const std::string& claw_id) {
    std::string session_id = session_id_of(claw_id);
    co_await acp_->destroy_connection(session_id);
    co_await delete_agent_history(session_id);
    auto definition = co_await get_definition(claw_id);
    if (!definition) co_return std::unexpected(definition.error());
    auto agent = co_await find_agent(definition->agentId);
    if (!agent) co_return std::unexpected(agent.error());
    auto project = co_await project_path(definition->projectId);
    if (!project) co_return std::unexpected(project.error());
    acp_manager::SpawnRequest spawn;
    spawn.session_id = session_id;
    spawn.agent = std::move(*agent);
    spawn.cwd = *project;
    spawn.project_id = definition->projectId;
    auto spawned = co_await acp_->spawn_connection(std::move(spawn));
    // The visitor is generic: each error type in the variant must have a message member.
    if (!spawned)
        co_return std::unexpected(ClawError{
            ClawError::Kind::respawn, std::visit([](const auto& e) { return e.message; }, spawned.error().value)});
    log()->info("[claw] respawned connection id=" + session_id + " session=" + spawned->acp_session_id);
    // The new session has not been given the skill yet. A non-empty skill sets the flag to false,
    // so the next compose_prompt adds it; with a missing or empty skill there is nothing to load,
    // and the flag is true.
    set_boot_skill_loaded(claw_id, !(definition->skill && !definition->skill->empty()));
    co_await send_model(session_id, definition->modelId);
    co_return std::expected<void, ClawError>();
}

// Takes runtimes_mutex_ itself, so callers must not hold it. Does nothing for a claw without a
// runtime.
void ClawManager::set_boot_skill_loaded(const std::string& claw_id, bool loaded) {
    std::lock_guard lock(runtimes_mutex_);
    auto it = runtimes_.find(claw_id);
    if (it != runtimes_.end()) it->second.boot_skill_loaded = loaded;
}

// Builds the text sent to the agent, putting the skill in front until the flag says it is loaded.
// With the skill "review", the payload "check this" becomes "/claw review check this", and later
// payloads pass unchanged until a renewal resets the flag.
Task<std::string> ClawManager::compose_prompt(const std::string& claw_id, const std::string& payload) {
    // The skill is read before the runtime lock is taken: the two locks never nest.
    auto definition = co_await get_definition(claw_id);
    std::string skill = definition && definition->skill ? *definition->skill : std::string();
    // Stays true for a claw without a runtime, whose payload then passes unchanged.
    bool loaded = true;
    {
        std::lock_guard lock(runtimes_mutex_);
        auto it = runtimes_.find(claw_id);
        if (it != runtimes_.end()) loaded = it->second.boot_skill_loaded;
    }
    if (loaded || skill.empty()) co_return payload;
    // A payload with a command of its own uses that name in place of the skill: "/deploy  prod
    // now" becomes "/claw deploy prod now".
    if (payload.starts_with('/')) {
        std::string_view rest(payload);
        // Drops all leading slashes. A payload of slashes alone leaves an empty rest, finds no
        // space and is returned as it came.
        rest.remove_prefix(rest.find_first_not_of('/') == std::string_view::npos ? rest.size()
                                                                                 : rest.find_first_not_of('/'));
        auto space = rest.find(' ');
        // A bare command such as "/status" goes out untouched and leaves the flag false, so the
        // skill is still added to a later payload.
        if (space == std::string_view::npos) co_return payload;
        // Starts at the space itself; the loop then strips white space until white_space_length
        // returns 0.
        std::string_view args = rest.substr(space);
        while (std::size_t blank = text::white_space_length(args)) args.remove_prefix(blank);
        set_boot_skill_loaded(claw_id, true);
        co_return "/claw " + std::string(rest.substr(0, space)) + " " + std::string(args);
    }
    set_boot_skill_loaded(claw_id, true);
    co_return "/claw " + skill + " " + payload;
}

// Counts the crash and settles the claw's status. If a restart is allowed, the status is left as
// it is, still running, and loop_task takes that as its cue; otherwise it becomes dead.
Task<void> ClawManager::handle_crash(const std::string& claw_id) {
    // The crashed agent's connection may still look alive for a moment; a
    // later start would attach to it rather than launch a new agent.
    co_await acp_->destroy_connection(session_id_of(claw_id));
    std::optional<std::size_t> attempt;
    {
        std::lock_guard lock(runtimes_mutex_);
        auto it = runtimes_.find(claw_id);
        if (it != runtimes_.end()) {
            ClawRuntime& runtime = it->second;
            ++runtime.error_count;
            auto now = ClawRuntime::Clock::now();
            // Old crashes are dropped before the new one is added, so the attempt number includes
            // this crash. Given a ten-minute window, crashes 12 and 3 minutes ago plus this one
            // make attempt 2. error_count is not reduced with them.
            std::erase_if(runtime.crash_times, [&](auto at) { return now - at >= options_.crash_window; });
            runtime.crash_times.push_back(now);
            attempt = runtime.crash_times.size();
        }
    }
    if (!attempt) co_return;
    auto definition = co_await get_definition(claw_id);
    if (!definition) co_return;
    // The limit is inclusive: if restart_attempts were 3, the third crash in the window would
    // still allow a restart and the fourth would mark the claw dead. This branch only logs;
    // loop_task waits for options_.keep_alive_delay and restarts.
    if (definition->keepAlive && *attempt <= restart_attempts) {
        log()->warn("[claw] crash detected, will restart in 5s id=" + claw_id + " attempt=" + std::to_string(*attempt));
        co_return;
    }
    std::lock_guard lock(runtimes_mutex_);
    auto it = runtimes_.find(claw_id);
    if (it != runtimes_.end()) it->second.status = ClawRunState::dead;
    if (definition->keepAlive)
        log()->error("[claw] retry limit exceeded (" + std::to_string(restart_attempts) +
                     "), marking Dead id=" + claw_id);
    else
        log()->error("[claw] keep_alive disabled, marking Dead id=" + claw_id);
}

// Returns true after a crash and false on its other exits. loop_task does not use the result but
// reads the runtime again, since the status may have changed by then.
Task<bool> ClawManager::process_loop(const std::string& claw_id, std::uint64_t generation) {
    for (;;) {
        std::optional<ClawRequest> request;
        {
            // The ownership check, the pop and the change to processing share one lock, so a
            // replaced loop cannot take a request that belongs to its successor.
            std::lock_guard lock(runtimes_mutex_);
            auto it = runtimes_.find(claw_id);
            if (it == runtimes_.end() || !is_running(it->second.status) || it->second.loop_generation != generation)
                co_return false;
            if (!it->second.queue.empty()) {
                request.emplace(std::move(it->second.queue.front()));
                it->second.queue.pop_front();
                it->second.status = ClawRunState::processing;
                it->second.last_activity = ClawRuntime::Clock::now();
            }
        }
        if (!request) {
            // Nothing wakes the loop when a request is queued; an idle loop finds it at the next
            // poll.
            if (!co_await sleep_for(options_.poll_interval)) co_return false;
            continue;
        }
        // The duration covers renewal and prompt composition as well as the turn, but not the time
        // spent in the queue.
        auto start = std::chrono::steady_clock::now();
        // Looked up for each request, not once per loop, so a changed permission mode or restart
        // setting applies from the next request on.
        auto definition = co_await get_definition(claw_id);
        std::string permission_mode = "auto_approve";
        bool restart_on_trigger = false;
        if (definition) {
            if (definition->permissionMode) permission_mode = *definition->permissionMode;
            restart_on_trigger = definition->restartOnTrigger;
        }
        std::expected<std::string, ClawError> outcome;
        // A default std::expected<void, ...> holds success, so without a renewal the turn simply
        // goes ahead.
        std::expected<void, ClawError> renewed;
        if (restart_on_trigger) renewed = co_await renew_connection(claw_id);
        if (renewed) {
            std::string prompt = co_await compose_prompt(claw_id, request->payload);
            outcome = co_await process_request(claw_id, prompt, permission_mode);
        } else {
            outcome = std::unexpected(renewed.error());
        }
        // A stopped or replaced loop drops its request: the caller sees its slot close. The
        // generation tells even when the turn ended (its agent stopped) before the abort arrived.
        if (co_await aborted()) co_return false;
        {
            std::lock_guard lock(runtimes_mutex_);
            auto it = runtimes_.find(claw_id);
            if (it == runtimes_.end() || it->second.loop_generation != generation) co_return false;
        }
        std::uint64_t duration = millis_since(start);
        bool crashed = false;
        if (!outcome) {
            log()->warn("[claw] process_request error id=" + claw_id + ": " + outcome.error().message());
            // Runs before the caller is answered, so the crash is counted and the status decided
            // by the time the response goes out.
            if (means_agent_died(outcome.error().message())) {
                co_await handle_crash(claw_id);
                crashed = true;
            }
        }
        ClawResponse response{request->id, outcome ? *outcome : outcome.error().message(), request->source, duration,
                              outcome.has_value()};
        // Copied field by field without the responder, which must stay in request for the reply
        // below.
        ClawRequest recorded;
        recorded.id = request->id;
        recorded.source = request->source;
        recorded.payload = request->payload;
        recorded.created_at = request->created_at;
        // Must come before the reply, which moves the response away.
        co_await save_history(claw_id, std::move(recorded), response);
        // A waiting caller gets the response even after a crash. Without one, only cron results
        // are reported, and not after a crash; a "manual:" request ends with its history entry.
        if (request->responder) {
            request->responder->send(std::move(response));
        } else if (!crashed && request->source.starts_with("cron:")) {
            co_await telegram_->report_cron_result(claw_id, std::move(response));
        }
        if (crashed) co_return true;
        std::lock_guard lock(runtimes_mutex_);
        auto it = runtimes_.find(claw_id);
        // Only processing turns into idle, so a status set by someone else in the meantime is not
        // overwritten.
        if (it != runtimes_.end() && it->second.status == ClawRunState::processing) {
            it->second.status = ClawRunState::idle;
            it->second.last_activity = ClawRuntime::Clock::now();
        }
    }
}

// The unnamed pointer lives in the coroutine frame and keeps the manager alive while the loop
// runs. claw_id is taken by value because the inner coroutines hold references to it.
Task<void> ClawManager::loop_task(std::shared_ptr<ClawManager>, std::string claw_id, std::uint64_t generation) {
    co_await process_loop(claw_id, generation);
    {
        std::lock_guard lock(runtimes_mutex_);
        auto it = runtimes_.find(claw_id);
        // A removed, stopped, dead or replaced claw needs no restart. A crash that handle_crash
        // let pass gets beyond this point.
        if (it == runtimes_.end() || !is_running(it->second.status) || it->second.loop_generation != generation)
            co_return;
    }
    log()->warn("[claw] process loop exited unexpectedly, scheduling keep-alive restart id=" + claw_id);
    if (!co_await sleep_for(options_.keep_alive_delay)) co_return;
    co_await keep_alive_restart(claw_id, generation);
}

// Checks the generation again, as a start or stop may have come during the delay. Marking the claw
// stopped keeps it from counting as running when start_claw is called.
Task<void> ClawManager::keep_alive_restart(const std::string& claw_id, std::uint64_t generation) {
    {
        std::lock_guard lock(runtimes_mutex_);
        auto it = runtimes_.find(claw_id);
        if (it == runtimes_.end() || it->second.loop_generation != generation) co_return;
        if (is_running(it->second.status)) it->second.status = ClawRunState::stopped;
    }
    // The start replaces this loop task and aborts it, so it runs as a task of its own.
    auto [done_tx, done_rx] = util::OneShot<bool>::create();
    // Captures nothing and takes all it needs as parameters, which are kept in the coroutine's own
    // frame. It can thus outlive both the lambda and the loop task that spawned it.
    auto restart = [](std::shared_ptr<ClawManager> manager, std::string id, std::uint64_t generation,
                      util::OneShot<bool>::Sender done) -> Task<void> {
        auto started = co_await manager->start_claw(id);
        if (!started) {
            log()->error("[claw] keep-alive restart failed id=" + id + ": " + started.error().message());
            // Unless a start or stop came in between, which then decides the state.
            std::lock_guard lock(manager->runtimes_mutex_);
            auto it = manager->runtimes_.find(id);
            if (it != manager->runtimes_.end() && it->second.loop_generation == generation)
                it->second.status = ClawRunState::dead;
        }
        // Sent after success and failure alike; it says that the start is over, not how it went.
        done.send(true);
    };
    asio::co_spawn(executor_, restart(shared_from_this(), claw_id, generation, std::move(done_tx)), asio::detached);
    co_await done_rx.wait();
}

}  // namespace kestrova::claws
