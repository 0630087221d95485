/*
 * Starts, stops, resumes and extends goals, with at most one registered loop per target session.
 * start_goal and resume_goal check their preconditions, subscribe to the target and meet in
 * launch, which enters the loop in running_ and spawns the judge on a detached coroutine. Two
 * one-shots tie that coroutine to the manager: one carries the stop in, the other reports that it
 * has finished. running_ is touched only under running_mutex_, and the lock is released before
 * waiting for a loop. A goal's lasting state is its settings record, from which
 * resume_active_goals picks up goals again.
 */
#include "goals/manager.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "acp_manager/manager.hpp"
#include "goals/log.hpp"
#include "goals/loop.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::goals {

using settings::CriterionStatus;
using settings::GoalStatus;

namespace {

GoalError validation(std::string text) { return GoalError{GoalError::Kind::validation, std::move(text)}; }

// The trimmed criteria, or the first rule they break.
std::expected<std::vector<std::string>, GoalError> checked_criteria(const std::vector<std::string>& criteria) {
    if (criteria.empty()) return std::unexpected(validation("At least one criterion is required"));
    if (criteria.size() > max_criteria)
        return std::unexpected(validation("Criteria list has " + std::to_string(criteria.size()) +
                                          " entries; the limit is " + std::to_string(max_criteria)));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < criteria.size(); ++i) {
        std::string_view text = text::trim_white_space(criteria[i]);
        // The index in the message counts from 0, so an empty second entry is reported as
        // criterion 1.
        if (text.empty()) return std::unexpected(validation("Criterion " + std::to_string(i) + " is empty"));
        const std::size_t chars = utf8::char_count(text);
        if (chars > max_criterion_chars)
            return std::unexpected(validation("Criterion " + std::to_string(i) + " is " + std::to_string(chars) +
                                              " characters; the limit is " + std::to_string(max_criterion_chars) +
                                              ". Put longer criteria in a file and reference it."));
        out.emplace_back(text);
    }
    return out;
}

std::optional<settings::AgentEntry> agent_named(const settings::AppSettings& doc, const std::string& id) {
    for (const auto& agent : doc.agents)
        if (agent.id == id) return agent;
    return std::nullopt;
}

std::optional<util::StatusError> append_entry_error(const std::vector<std::string>& entries) {
    if (entries.empty()) return util::StatusError{400, "At least one criterion is required"};
    if (entries.size() > max_criteria)
        return util::StatusError{400, "Append payload has " + std::to_string(entries.size()) +
                                          " entries; the limit is " + std::to_string(max_criteria)};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string_view text = text::trim_white_space(entries[i]);
        if (text.empty()) return util::StatusError{400, "Criterion at index " + std::to_string(i) + " is empty"};
        const std::size_t chars = utf8::char_count(text);
        if (chars > max_criterion_chars)
            return util::StatusError{400, "Criterion at index " + std::to_string(i) + " is " + std::to_string(chars) +
                                              " characters; the per-entry limit is " +
                                              std::to_string(max_criterion_chars)};
    }
    return std::nullopt;
}

}  // namespace

// For agent_not_registered and target_not_connected `text` is the bare id, which is put into a
// sentence here; for validation and persistence it is already the full message. already_active
// ignores it.
util::StatusError goal_error_response(GoalError error) {
    switch (error.kind) {
    case GoalError::Kind::validation: return {400, std::move(error.text)};
    case GoalError::Kind::already_active: return {409, "An active goal already exists for this session"};
    case GoalError::Kind::agent_not_registered: return {400, "Agent id '" + error.text + "' is not registered"};
    case GoalError::Kind::persistence: return {500, std::move(error.text)};
    case GoalError::Kind::target_not_connected: return {400, "Target session '" + error.text + "' is not connected"};
    }
    return {500, std::move(error.text)};
}

// A given project id is looked up directly. Without one, the target's tab supplies it; the result
// is empty when there is no such tab, the tab has no project or the project is not in the
// settings.
Task<std::optional<std::filesystem::path>> goal_folder(settings::SettingsHandle& settings, std::string target,
                                                       std::optional<std::string> project_id) {
    auto doc = co_await settings.read();
    if (!project_id) {
        for (const auto& tab : doc->sessions)
            if (tab.id == target) {
                project_id = tab.projectId;
                break;
            }
        if (!project_id) co_return std::nullopt;
    }
    for (const auto& project : doc->projects)
        if (project.id == *project_id) co_return std::filesystem::path(project.path);
    co_return std::nullopt;
}

GoalManager::GoalManager(asio::any_io_executor executor, GoalStore store, GoalOptions options)
    : executor_(std::move(executor)), store_(std::move(store)), options_(options) {}

Task<bool> GoalManager::has_running(std::string target) {
    auto guard = co_await running_mutex_.lock();
    co_return running_.contains(target);
}

// The order of checks decides which error a caller sees: bad parameters first, then an active
// goal, an unknown agent and an unconnected target. Nothing is stored before they have all passed,
// so a start refused by them leaves no record behind.
Task<std::expected<SessionGoal, GoalError>> GoalManager::start_goal(StartGoalParams params) {
    auto criteria = checked_criteria(params.criteria);
    if (!criteria) co_return std::unexpected(std::move(criteria.error()));
    if (params.maxIterations == 0)
        co_return std::unexpected(validation("maxIterations must be a positive integer (1..=1000)"));
    if (params.maxIterations > 1000)
        co_return std::unexpected(
            validation("maxIterations is " + std::to_string(params.maxIterations) + "; the limit is 1000"));
    if (text::trim_white_space(params.agentId).empty())
        co_return std::unexpected(validation("agentId must not be empty"));

    std::optional<settings::AgentEntry> agent;
    std::string template_id = "default";
    {
        auto doc = co_await store_.settings->read();
        auto it = doc->sessionGoals.find(params.targetId);
        if (it != doc->sessionGoals.end() && it->second.status == GoalStatus::active)
            co_return std::unexpected(GoalError{GoalError::Kind::already_active, {}});
        agent = agent_named(*doc, params.agentId);
        // An unknown template id is no error; the goal then uses "default".
        if (params.promptTemplateId)
            for (const auto& t : doc->goalAgent.promptTemplates)
                if (t.id == *params.promptTemplateId) {
                    template_id = t.id;
                    break;
                }
    }
    if (!agent) co_return std::unexpected(GoalError{GoalError::Kind::agent_not_registered, params.agentId});
    auto events = store_.manager->subscribe_events(params.targetId);
    if (!events) co_return std::unexpected(GoalError{GoalError::Kind::target_not_connected, params.targetId});

    SessionGoal goal;
    goal.targetSessionId = params.targetId;
    goal.composerText = std::move(params.composerText);
    for (auto& text : *criteria) {
        settings::Criterion c;
        c.text = std::move(text);
        // The list is still empty only for the first text, so three criteria become active,
        // pending, pending.
        c.status = goal.criteriaList.empty() ? CriterionStatus::active : CriterionStatus::pending;
        goal.criteriaList.push_back(std::move(c));
    }
    goal.successCriteria = goal.criteriaList.front().text;
    goal.agentId = params.agentId;
    goal.maxIterations = params.maxIterations;
    goal.status = GoalStatus::active;
    goal.startedAt = now_seconds();
    goal.updatedAt = goal.startedAt;
    goal.promptTemplateId = template_id;

    auto stored = co_await insert_goal(store_, std::move(goal));
    if (!stored) {
        // The earlier look at the record and this insert are separate accesses, so a second start
        // may have got in between; the insert can therefore still refuse.
        if (stored.error().refusal) co_return std::unexpected(GoalError{GoalError::Kind::already_active, {}});
        co_return std::unexpected(GoalError{GoalError::Kind::persistence, std::move(stored.error().save.message)});
    }
    co_await remember_goal_agent(*store_.settings, params.agentId);
    std::filesystem::path folder = params.projectPath ? *params.projectPath : server_folder();
    // Returns once the loop is scheduled, without waiting for the spawn. A judge that fails to
    // start shows up in the record as a failed goal, not in the result of this call.
    co_await launch(params.targetId, "goal-" + params.targetId + "-0", std::move(*agent), std::move(folder),
                    std::move(*events), false);
    co_return std::move(*stored);
}

Task<void> GoalManager::launch(std::string target, std::string goal_session, settings::AgentEntry agent,
                               std::filesystem::path folder, acp_manager::RelayReceiver events, bool resumed) {
    auto [stop_tx, stop_rx] = StopSignal::create();
    auto [done_tx, done_rx] = util::OneShot<bool>::create();
    {
        auto guard = co_await running_mutex_.lock();
        // Registering before the coroutine is spawned lets stop_goal find a goal whose judge is
        // still starting. The coroutine does not take its entry out again, so a later goal for the
        // same target overwrites the one left behind.
        running_.insert_or_assign(target, Running{goal_session, std::move(stop_tx), std::move(done_rx)});
    }
    LoopInputs inputs{
        target, goal_session, std::move(folder), store_, std::move(events), std::move(stop_rx), options_.judge_silence};
    // The lambda captures nothing: parameters are moved into the coroutine's own frame, whereas
    // captures would stay in the closure, which is gone once launch returns while the coroutine
    // may still be running.
    auto task = [](LoopInputs in, settings::AgentEntry agent, bool resumed,
                   util::OneShot<bool>::Sender done) -> Task<void> {
        acp_manager::SpawnRequest request;
        request.session_id = in.goal_session;
        request.agent = std::move(agent);
        request.cwd = in.folder;
        auto spawned = co_await in.store.manager->spawn_connection(std::move(request));
        if (!spawned) {
            const std::string why = spawn_failure_text(spawned.error(), !resumed);
            log_line(std::string(resumed ? "[goal] resume spawn failed for " : "[goal] spawn failed for ") + in.target +
                     ": " + why);
            co_await in.store.manager->destroy_connection(in.goal_session);
            co_await finish_goal(in.store, in.target, GoalStatus::failed, "goal_agent_exited");
            // Reported on this path as well, or end_loop could wait its full bound.
            done.send(true);
            co_return;
        }
        co_await set_goal_agent_connection(in.store, in.target, in.goal_session);
        co_await advance(std::move(in));
        done.send(true);
    };
    asio::co_spawn(executor_, task(std::move(inputs), std::move(agent), resumed, std::move(done_tx)), asio::detached);
}

// Stops in three steps: end the loop, destroy the judge the record names, then cancel the record
// if it is still active. The last step covers a goal without a loop and a loop that did not finish
// in time. Stopping a goal that is not active, or does not exist, succeeds.
Task<std::expected<void, util::StatusError>> GoalManager::stop_goal(std::string target) {
    std::optional<Running> entry;
    {
        auto guard = co_await running_mutex_.lock();
        if (auto it = running_.find(target); it != running_.end()) {
            // Taking the entry out under the lock and waiting after it keeps other calls from
            // being held up for as long as stop_wait, and a second stop cannot use the same entry.
            entry = std::move(it->second);
            running_.erase(it);
        }
    }
    if (entry) co_await end_loop(*entry, true);
    // The goal agent the record names, which a later criterion may have replaced.
    if (auto goal = co_await load_goal(*store_.settings, target); goal && goal->goalAgentConnectionId)
        co_await store_.manager->destroy_connection(*goal->goalAgentConnectionId);

    auto doc = co_await store_.settings->write();
    auto it = doc->sessionGoals.find(target);
    if (it == doc->sessionGoals.end() || it->second.status != GoalStatus::active)
        co_return std::expected<void, util::StatusError>();
    apply_finish(it->second, GoalStatus::cancelled, "user_stop");
    it->second.updatedAt = now_seconds();
    // The copy is made under write access, which is given up before the save, so other users of
    // the settings need not wait for it.
    auto copy = doc.copy();
    doc.unlock();
    auto saved = co_await settings::save_settings_async(std::move(copy));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    auto current = co_await load_goal(*store_.settings, target);
    publish_goal(*store_.manager, target, current);
    co_return std::expected<void, util::StatusError>();
}

Task<void> GoalManager::end_loop(Running& entry, bool user_stop) {
    if (entry.stop) entry.stop->send(user_stop);
    // The loop ends its goal agent (and, for a user's stop, the record); a
    // loop stuck in a spawn is not waited for longer than the bound.
    if (entry.done) {
        auto finished = entry.done->wait();
        // The result is ignored: finished or not, the session known from launch is destroyed next.
        // A loop stuck in spawning that session cannot do it itself.
        co_await util::with_timeout(std::move(finished), options_.stop_wait);
    }
    co_await store_.manager->destroy_connection(entry.goal_session);
}

// Loops are stopped one after another, so with three stuck loops the waiting can add up to three
// times stop_wait. `false` leaves their records active for the next start.
Task<void> GoalManager::shutdown() {
    std::unordered_map<std::string, Running> entries;
    {
        auto guard = co_await running_mutex_.lock();
        entries.swap(running_);
    }
    for (auto& [target, entry] : entries) co_await end_loop(entry, false);
}

Task<std::expected<void, util::StatusError>> GoalManager::dismiss_goal(std::string target) {
    co_return co_await remove_goal(store_, std::move(target));
}

Task<std::expected<SessionGoal, util::StatusError>> GoalManager::append_criteria(std::string target,
                                                                                 std::vector<std::string> entries) {
    if (auto error = append_entry_error(entries)) co_return std::unexpected(std::move(*error));
    std::vector<std::string> texts;
    for (const auto& entry : entries) texts.emplace_back(text::trim_white_space(entry));
    // The qualifier picks the free function; a plain append_criteria would name this member.
    // max_criteria goes along because the check above knows only the payload's size, not how many
    // criteria the record already has.
    co_return co_await goals::append_criteria(store_, std::move(target), std::move(texts), max_criteria);
}

// A goal that is gone or inactive, or whose target is missing, yields success, since there is
// nothing to resume; with a missing target the record is cancelled on the way. Only an
// unregistered agent gives an error, after the goal has been failed.
Task<std::expected<void, GoalError>> GoalManager::resume_goal(std::string target) {
    auto goal = co_await load_goal(*store_.settings, target);
    if (!goal || goal->status != GoalStatus::active) co_return std::expected<void, GoalError>();
    if (!store_.manager->is_alive(target)) {
        co_await finish_goal(store_, target, GoalStatus::cancelled, "target_session_missing");
        log_line("[goal] resume: target session missing for " + target);
        co_return std::expected<void, GoalError>();
    }
    std::optional<settings::AgentEntry> agent;
    {
        auto doc = co_await store_.settings->read();
        agent = agent_named(*doc, goal->agentId);
    }
    if (!agent) {
        co_await finish_goal(store_, target, GoalStatus::failed, "goal_agent_exited");
        co_return std::unexpected(GoalError{GoalError::Kind::agent_not_registered, goal->agentId});
    }
    auto events = store_.manager->subscribe_events(target);
    if (!events) {
        co_await finish_goal(store_, target, GoalStatus::cancelled, "target_session_missing");
        log_line("[goal] resume: target event channel missing for " + target);
        co_return std::expected<void, GoalError>();
    }
    // A resumed goal works in its project's folder, as a started one does.
    auto project = co_await goal_folder(*store_.settings, target, std::nullopt);
    std::filesystem::path folder = project ? *project : server_folder();
    // Continues with the criterion the record points at: index 2 gives the session the suffix
    // `-2`, the name hand_over would have used.
    co_await launch(target, "goal-" + target + "-" + std::to_string(goal->currentCriterionIndex), std::move(*agent),
                    std::move(folder), std::move(*events), true);
    publish_goal(*store_.manager, target, goal);
    co_return std::expected<void, GoalError>();
}

Task<void> GoalManager::resume_active_goals() {
    std::vector<std::string> ids;
    {
        auto doc = co_await store_.settings->read();
        for (const auto& [id, goal] : doc->sessionGoals)
            if (goal.status == GoalStatus::active) ids.push_back(id);
    }
    // Sorting makes the cap pick the same goals for the same set of ids, whatever the order of the
    // map. The order is by text, so `10` comes before `9`.
    std::sort(ids.begin(), ids.end());
    if (ids.size() > max_resumed_goals) {
        log_line("[goal] resume-on-boot: " + std::to_string(ids.size()) + " active records exceed cap of " +
                 std::to_string(max_resumed_goals) + "; resuming first " + std::to_string(max_resumed_goals) + " only");
        // The rest keep their active status and simply get no loop here.
        ids.resize(max_resumed_goals);
    }
    for (const auto& id : ids) {
        auto resumed = co_await resume_goal(id);
        if (!resumed) log_line("[goal] resume failed for " + id + ": " + goal_error_response(resumed.error()).message);
    }
}

}  // namespace kestrova::goals
