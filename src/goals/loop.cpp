/*
 * Drives one goal from turn to turn of its target session. Loop::run sleeps until the target ends
 * a turn, then evaluate asks the judge about the current criterion and picks one of three ways:
 * send guidance and wait again, finish the goal, or hand over to a fresh judge for the next
 * criterion. The goal's progress lives in the settings record, which is read anew for every
 * evaluation; the loop itself keeps only its inputs, a transcript cursor and whether its judge is
 * alive. advance releases the judge after run returns.
 */
#include "goals/loop.hpp"

#include <filesystem>
#include <limits>

#include "acp_manager/manager.hpp"
#include "goals/log.hpp"
#include "goals/prompts.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "util/utf8.hpp"

namespace kestrova::goals {

using settings::GoalActionType;
using settings::GoalStatus;

std::filesystem::path server_folder() {
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : here;
}

std::string spawn_failure_text(const acp_manager::SpawnError& error, bool auth_prefix) {
    if (auto* auth = std::get_if<acp_manager::SpawnError::AuthRequired>(&error.value))
        return auth_prefix ? "goal-agent requires auth: " + auth->message : auth->message;
    return std::get<acp_manager::SpawnError::Plain>(error.value).message;
}

namespace {

// Where an evaluation leaves the loop.
enum class Next { wait, end };

class Loop {
public:
    explicit Loop(LoopInputs in) : in_(std::move(in)) {}

    Task<void> run() {
        for (;;) {
            auto got = co_await next_or_stop(in_.stop, in_.target_events, std::nullopt);
            if (auto* fired = std::get_if<StopFired>(&got)) co_return co_await stopped(fired->user_stop);
            auto& received = std::get<1>(got);
            if (!received) {
                if (received.error().kind == util::RecvError::Kind::lagged) continue;
                co_return co_await stopped();  // the target's connection has ended
            }
            if (!received->event->get_if<acp::AcpEvent::PromptEnd>()) continue;
            if (co_await evaluate() == Next::end) co_return;
        }
    }

private:
    acp_manager::AcpManager& manager() { return *in_.store.manager; }

    Task<void> destroy_judge() {
        if (!judge_alive_) co_return;
        // Clearing the flag first makes a second call a no-op, so the release at the end does no
        // harm after a path that already ended the judge. hand_over sets it again once a new judge
        // runs.
        judge_alive_ = false;
        co_await manager().destroy_connection(in_.goal_session);
    }

public:
    // The loop owns its goal agent, so no ending leaves it running.
    Task<void> release() { co_await destroy_judge(); }

private:
    Task<void> end(GoalStatus status, std::string reason) {
        co_await finish_goal(in_.store, in_.target, status, std::move(reason));
    }

    // A shutdown ends the goal agent but leaves the goal active for the next start.
    Task<void> stopped(bool user_stop = true) {
        co_await destroy_judge();
        if (user_stop) co_await end(GoalStatus::cancelled, "user_stop");
    }

    void emit(GoalActionType kind, const std::string& text) {
        acp::AcpEvent::GoalActionEmitted event{in_.target, kind == GoalActionType::continue_ ? "continue" : "complete",
                                               text};
        manager().broadcast_event(in_.target, acp::AcpEvent(std::move(event)));
    }

    Task<ExchangeOutcome> exchange(std::string prompt) {
        co_return co_await send_and_parse(std::move(prompt), in_.store.manager, in_.goal_session, in_.target, in_.stop,
                                          in_.judge_silence);
    }

    Task<Next> evaluate() {
        auto goal = co_await load_goal(*in_.store.settings, in_.target);
        // The goal was ended or removed elsewhere; the judge is left to release(), and the record
        // is not touched.
        if (!goal || goal->status != GoalStatus::active) co_return Next::end;
        const std::uint32_t i = goal->currentCriterionIndex;
        const std::size_t n = goal->criteriaList.size();
        if (i >= n) {
            log_line("[goal] loop: current_criterion_index " + std::to_string(i) + " out of range for chain of " +
                     std::to_string(n) + " entries");
            co_await destroy_judge();
            co_await end(GoalStatus::failed, "goal_agent_exited");
            co_return Next::end;
        }
        const settings::Criterion criterion = goal->criteriaList[i];
        const std::string transcript = build_transcript(manager(), in_.target, cursor_);
        const std::string tmpl = co_await select_prompt_template(*in_.store.settings, goal->promptTemplateId);
        std::string prompt = render_judge_prompt(tmpl, criterion.text, transcript, criterion.iteration,
                                                 goal->maxIterations, i + 1, static_cast<std::uint32_t>(n));
        auto outcome = co_await exchange(std::move(prompt));
        // The reminder goes out once, to the same judge. Its outcome replaces the first, so a stop
        // or a lost judge during the reminder takes the usual branch, and a second reply without
        // an action fails the goal.
        if (outcome.kind == ExchangeOutcome::Kind::no_action) outcome = co_await exchange(std::string(parse_reminder));
        switch (outcome.kind) {
        case ExchangeOutcome::Kind::no_action:
            co_await destroy_judge();
            co_await end(GoalStatus::failed, "parse_failure_2x");
            co_return Next::end;
        case ExchangeOutcome::Kind::agent_gone:
            // The goal agent this loop started is ended on every path.
            co_await destroy_judge();
            co_await end(GoalStatus::failed, "goal_agent_exited");
            co_return Next::end;
        case ExchangeOutcome::Kind::stopped: co_await stopped(outcome.user_stop); co_return Next::end;
        case ExchangeOutcome::Kind::action: break;
        }
        GoalAction action = std::move(*outcome.action);
        if (action.kind == GoalActionType::continue_)
            co_return co_await continue_with(std::move(action.text), criterion.iteration, goal->maxIterations);
        // Widening `i` before adding keeps the sum from wrapping at 32 bits. With three criteria,
        // index 2 gives 3 >= 3 and finishes the goal, while index 1 gives 2 and hands over.
        if (std::size_t(i) + 1 >= n) co_return co_await complete_last(std::move(action.text), i);
        co_return co_await hand_over(std::move(action.text));
    }

    // `k` is the iteration count before this verdict and `m` the limit. With m = 3, verdicts at k
    // = 0 and k = 1 send guidance and wait; at k = 2 `next` is 3, so the goal is cancelled and the
    // guidance is passed to update_goal but not sent to the target as a prompt.
    Task<Next> continue_with(std::string guidance, std::uint32_t k, std::uint32_t m) {
        emit(GoalActionType::continue_, guidance);
        // At the largest value the sum would wrap to 0 and pass for a fresh count.
        const std::uint32_t next = k == std::numeric_limits<std::uint32_t>::max() ? k : k + 1;
        if (next < m) {
            co_await update_goal(in_.store, in_.target, guidance, 1, GoalActionType::continue_);
            co_await send_prompt_to_session(in_.store.manager, in_.target, std::move(guidance));
            co_return Next::wait;
        }
        // The difference is 1 when the limit is just being reached; a count already at or beyond
        // it gives 0, since the unsigned subtraction would wrap for k > m.
        co_await update_goal(in_.store, in_.target, std::move(guidance), k < m ? m - k : 0, GoalActionType::continue_);
        co_await destroy_judge();
        co_await end(GoalStatus::cancelled, "max_iter");
        co_return Next::end;
    }

    Task<Next> complete_last(std::string reason, std::uint32_t index) {
        emit(GoalActionType::complete, reason);
        co_await update_goal(in_.store, in_.target, reason, 0, GoalActionType::complete);
        co_await destroy_judge();
        co_await archive_current_criterion(in_.store, in_.target, index, reason, now_seconds());
        // The cut keeps whole characters.
        std::string_view cut = reason;
        // The limit is 200 bytes: if a two-byte character fills bytes 199 and 200, the cut falls
        // at 199 and drops it.
        if (cut.size() > 200) cut = cut.substr(0, utf8::char_start_at_or_before(cut, 200));
        co_await end(GoalStatus::achieved, "complete: " + std::string(cut));
        co_return Next::end;
    }

    Task<Next> hand_over(std::string reason) {
        emit(GoalActionType::complete, reason);
        co_await update_goal(in_.store, in_.target, reason, 0, GoalActionType::complete);
        auto advanced = co_await advance_criterion(in_.store, in_.target, reason, now_seconds());
        // There are two layers of failure: the outer one is a save that failed, the inner one a
        // record that no longer exists. Both end the old judge before the goal is closed.
        if (!advanced || !*advanced) {
            if (!advanced)
                log_line("[goal] advance: persistence error: " + advanced.error().message);
            else
                log_line("[goal] advance: record vanished mid-advance for " + in_.target);
            co_await destroy_judge();
            co_await end(GoalStatus::failed, "goal_agent_exited");
            co_return Next::end;
        }
        const SessionGoal goal = std::move(**advanced);
        const std::uint32_t j = goal.currentCriterionIndex;
        co_await destroy_judge();
        // The criterion's index keeps the session names of one goal apart: the second criterion of
        // target `abc` is judged in `goal-abc-1`. The manager builds its names the same way.
        const std::string next_session = "goal-" + in_.target + "-" + std::to_string(j);
        auto agent = co_await find_agent(goal.agentId);
        if (!agent) {
            log_line("[goal] advance: agent '" + goal.agentId + "' no longer registered");
            co_await end(GoalStatus::failed, "goal_agent_exited");
            co_return Next::end;
        }
        acp_manager::SpawnRequest request;
        request.session_id = next_session;
        request.agent = std::move(*agent);
        request.cwd = in_.folder;
        auto spawned = co_await manager().spawn_connection(std::move(request));
        if (!spawned) {
            log_line("[goal] advance: spawn of " + next_session +
                     " failed: " + spawn_failure_text(spawned.error(), true));
            // A spawn that waits for a login keeps its connection; the goal has no use for it.
            co_await manager().destroy_connection(next_session);
            co_await end(GoalStatus::failed, "goal_agent_exited");
            co_return Next::end;
        }
        // The loop switches to the new session only after a successful spawn. When the spawn fails
        // the flag is still false, so destroy_judge would do nothing and the connection is
        // destroyed by name instead.
        in_.goal_session = next_session;
        judge_alive_ = true;
        co_await set_goal_agent_connection(in_.store, in_.target, next_session);
        cursor_ = 0;
        const std::string next_text = j < goal.criteriaList.size() ? goal.criteriaList[j].text : std::string();
        std::string handoff_template;
        {
            // The template is copied out so that `doc` is gone before the awaits that follow.
            auto doc = co_await in_.store.settings->read();
            handoff_template = doc->goalAgent.handoffTemplate;
        }
        std::string handoff = render_handoff(handoff_template, reason, next_text, j + 1,
                                             static_cast<std::uint32_t>(goal.criteriaList.size()));
        co_await send_prompt_to_session(in_.store.manager, in_.target, handoff);
        emit(GoalActionType::continue_, handoff);
        co_await update_goal(in_.store, in_.target, std::move(handoff), 0, GoalActionType::continue_);
        co_return Next::wait;
    }

    Task<std::optional<settings::AgentEntry>> find_agent(std::string id) {
        auto doc = co_await in_.store.settings->read();
        for (const auto& agent : doc->agents)
            if (agent.id == id) co_return agent;
        co_return std::nullopt;
    }

    LoopInputs in_;
    std::uint64_t cursor_ = 0;
    // True from the start because the first judge is spawned before advance is called.
    bool judge_alive_ = true;
};

}  // namespace

// `loop` lives in this coroutine's frame, so `this` stays valid while its member coroutines are
// suspended.
Task<void> advance(LoopInputs in) {
    Loop loop(std::move(in));
    co_await loop.run();
    co_await loop.release();
}

}  // namespace kestrova::goals
