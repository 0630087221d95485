/*
 * Changes the goal record stored for a target session and tells that session about the result. The
 * apply functions edit a record in memory without locking or saving, and modify_goal runs one of
 * them on the stored record under the settings write lock. Inserting, removing and appending have
 * checks of their own, so they follow the same steps without modify_goal: lock, check, change,
 * copy, unlock, save, publish. What gets published is a copy taken under the lock, because the
 * stored record may change again once the lock is released.
 */
#include "goals/persistence.hpp"

#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

#include "acp_manager/manager.hpp"
#include "record/api.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"

namespace kestrova::goals {

using settings::CriterionStatus;
using settings::GoalActionType;
using settings::GoalStatus;

namespace {

// Compares against the room left before adding, since the sum itself could wrap. With a two below
// the maximum and b = 5, the room is 2, so the result is the maximum instead of 2.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    return b > max - a ? max : a + b;
}

// Null when the list is empty or the index lies past its end. Callers then update only the fields
// of the goal itself.
settings::Criterion* current_criterion(SessionGoal& goal) {
    if (goal.currentCriterionIndex < goal.criteriaList.size()) return &goal.criteriaList[goal.currentCriterionIndex];
    return nullptr;
}

}  // namespace

std::int64_t now_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

std::string goal_json(const SessionGoal& goal) { return record::to_json_text(goal); }

void publish_goal(const acp_manager::AcpManager& manager, const std::string& target,
                  const std::optional<SessionGoal>& goal) {
    acp::AcpEvent::GoalUpdated event;
    if (goal) event.goal = record::to_value(*goal);
    manager.broadcast_event(target, acp::AcpEvent(std::move(event)));
}

// Hands out a copy, so edits to the result never reach the stored record. Changes have to go
// through modify_goal or its siblings.
Task<std::optional<SessionGoal>> load_goal(settings::SettingsHandle& settings, std::string target) {
    auto doc = co_await settings.read();
    auto it = doc->sessionGoals.find(target);
    if (it == doc->sessionGoals.end()) co_return std::nullopt;
    co_return it->second;
}

// A missing record gives an empty optional, which is a success: change is not called, and nothing
// is saved or published. When the record exists, it is stamped, saved and published even if change
// left it as it was.
Task<ChangeResult> modify_goal(const GoalStore& store, std::string target, std::function<void(SessionGoal&)> change) {
    auto doc = co_await store.settings->write();
    auto it = doc->sessionGoals.find(target);
    if (it == doc->sessionGoals.end()) co_return std::optional<SessionGoal>();
    change(it->second);
    it->second.updatedAt = now_seconds();
    // Has to be taken before the unlock, because the iterator points into the shared document,
    // where another task may then alter or erase the record.
    SessionGoal changed = it->second;
    auto copy = doc.copy();
    doc.unlock();
    // The document in memory already holds the change at this point. A failed save returns the
    // error and skips the event, but does not roll the change back.
    auto saved = co_await settings::save_settings_async(std::move(copy));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    publish_goal(*store.manager, target, changed);
    co_return std::optional<SessionGoal>(std::move(changed));
}

// Clears the connection both on the goal and on its current criterion, as the two mirror each
// other. The criterion keeps its own status, verdict and iteration count.
void apply_finish(SessionGoal& goal, GoalStatus status, std::string reason) {
    goal.status = status;
    goal.terminationReason = std::move(reason);
    goal.goalAgentConnectionId.reset();
    if (auto* c = current_criterion(goal)) c->goalAgentConnectionId.reset();
}

// Only a continue action adds its text to the forwarded prompts; other kinds just replace the last
// action.
void apply_update(SessionGoal& goal, std::string text, std::uint32_t iterations, GoalActionType kind) {
    goal.lastActionType = kind;
    // Copies the text, because the next line may move it away.
    goal.lastActionText = text;
    if (kind == GoalActionType::continue_) goal.forwardedPrompts.push_back(std::move(text));
    if (auto* c = current_criterion(goal)) {
        // The criterion's count leads and the goal mirrors it: with the criterion at 3 and
        // iterations = 2, both end at 5, whatever the goal held before. Without a current
        // criterion the goal counts alone.
        c->iteration = saturating_add(c->iteration, iterations);
        goal.iteration = c->iteration;
    } else {
        goal.iteration = saturating_add(goal.iteration, iterations);
    }
}

void apply_connection(SessionGoal& goal, const std::optional<std::string>& connection) {
    goal.goalAgentConnectionId = connection;
    if (auto* c = current_criterion(goal)) c->goalAgentConnectionId = connection;
}

// Leaves the current index and the goal's own connection untouched, so archiving alone does not
// move the goal on. An index past the end changes nothing.
void apply_archive(SessionGoal& goal, std::uint32_t index, const std::string& verdict, std::int64_t at) {
    if (index >= goal.criteriaList.size()) return;
    auto& c = goal.criteriaList[index];
    c.status = CriterionStatus::archived;
    c.verdict = verdict;
    c.archivedAt = at;
    c.goalAgentConnectionId.reset();
}

// With three criteria and current index 1, this archives criterion 1, activates criterion 2 and
// sets the connection to "goal-", the target id and "-2". On the last criterion it returns before
// archiving, so that one has to be closed through apply_archive.
void apply_advance(SessionGoal& goal, const std::string& verdict, std::int64_t at) {
    // Widened to 64 bits so that the largest index plus one cannot wrap to 0 and pass the range
    // check.
    const std::uint64_t next = std::uint64_t(goal.currentCriterionIndex) + 1;
    if (next >= goal.criteriaList.size()) return;
    apply_archive(goal, goal.currentCriterionIndex, verdict, at);
    auto& c = goal.criteriaList[next];
    c.status = CriterionStatus::active;
    // The new criterion starts its own count, and the goal's mirrored count is reset with it
    // below.
    c.iteration = 0;
    c.goalAgentConnectionId = "goal-" + goal.targetSessionId + "-" + std::to_string(next);
    c.verdict.reset();
    c.archivedAt.reset();
    goal.currentCriterionIndex = static_cast<std::uint32_t>(next);
    goal.iteration = 0;
    goal.goalAgentConnectionId = c.goalAgentConnectionId;
}

Task<ChangeResult> finish_goal(const GoalStore& store, std::string target, GoalStatus status, std::string reason) {
    // The lambda may hold a reference to reason because the parameter lives in this coroutine's
    // frame, which stays alive until the awaited modify_goal has finished. The wrappers below rely
    // on the same; returning the task without awaiting it here would leave the reference dangling.
    std::function<void(SessionGoal&)> change = [status, &reason](SessionGoal& g) { apply_finish(g, status, reason); };
    co_return co_await modify_goal(store, std::move(target), std::move(change));
}

Task<ChangeResult> update_goal(const GoalStore& store, std::string target, std::string text, std::uint32_t iterations,
                               GoalActionType kind) {
    std::function<void(SessionGoal&)> change = [&text, iterations, kind](SessionGoal& g) {
        apply_update(g, text, iterations, kind);
    };
    co_return co_await modify_goal(store, std::move(target), std::move(change));
}

// Passing no connection clears the field on the goal and on its current criterion.
Task<ChangeResult> set_goal_agent_connection(const GoalStore& store, std::string target,
                                             std::optional<std::string> connection) {
    std::function<void(SessionGoal&)> change = [&connection](SessionGoal& g) { apply_connection(g, connection); };
    co_return co_await modify_goal(store, std::move(target), std::move(change));
}

// Uses the caller's index as given, without comparing it to the stored current index. An index out
// of range still stamps, saves and publishes the record.
Task<ChangeResult> archive_current_criterion(const GoalStore& store, std::string target, std::uint32_t index,
                                             std::string verdict, std::int64_t at) {
    std::function<void(SessionGoal&)> change = [index, &verdict, at](SessionGoal& g) {
        apply_archive(g, index, verdict, at);
    };
    co_return co_await modify_goal(store, std::move(target), std::move(change));
}

Task<ChangeResult> advance_criterion(const GoalStore& store, std::string target, std::string verdict, std::int64_t at) {
    std::function<void(SessionGoal&)> change = [&verdict, at](SessionGoal& g) { apply_advance(g, verdict, at); };
    co_return co_await modify_goal(store, std::move(target), std::move(change));
}

// An ended record for the same target is replaced as a whole, so its criteria and verdicts are
// gone afterwards.
Task<std::expected<SessionGoal, InsertError>> insert_goal(const GoalStore& store, SessionGoal goal) {
    auto doc = co_await store.settings->write();
    auto it = doc->sessionGoals.find(goal.targetSessionId);
    if (it != doc->sessionGoals.end() && it->second.status == GoalStatus::active)
        co_return std::unexpected(InsertError{InsertRefusal::already_active, {}});
    goal.updatedAt = now_seconds();
    doc->sessionGoals.insert_or_assign(goal.targetSessionId, goal);
    auto copy = doc.copy();
    doc.unlock();
    auto saved = co_await settings::save_settings_async(std::move(copy));
    // The empty refusal is how a caller tells a failed save from an active goal in the way.
    if (!saved) co_return std::unexpected(InsertError{std::nullopt, std::move(saved.error())});
    publish_goal(*store.manager, goal.targetSessionId, goal);
    co_return goal;
}

Task<std::expected<void, SaveError>> remove_goal(const GoalStore& store, std::string target) {
    auto doc = co_await store.settings->write();
    auto it = doc->sessionGoals.find(target);
    // Dismissing a goal that is not there counts as success, so a repeated call does no harm and
    // sends no event.
    if (it == doc->sessionGoals.end()) co_return std::expected<void, SaveError>();
    if (it->second.status == GoalStatus::active)
        co_return std::unexpected(SaveError{409, "Cannot dismiss an active goal; stop it first"});
    doc->sessionGoals.erase(target);
    auto copy = doc.copy();
    doc.unlock();
    auto saved = co_await settings::save_settings_async(std::move(copy));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    publish_goal(*store.manager, target, std::nullopt);
    co_return std::expected<void, SaveError>();
}

Task<std::expected<SessionGoal, SaveError>> append_criteria(const GoalStore& store, std::string target,
                                                            std::vector<std::string> texts, std::size_t limit) {
    auto doc = co_await store.settings->write();
    auto it = doc->sessionGoals.find(target);
    if (it == doc->sessionGoals.end())
        co_return std::unexpected(SaveError{404, "No goal exists for this target session"});
    SessionGoal& goal = it->second;
    if (goal.status != GoalStatus::active)
        co_return std::unexpected(SaveError{409, "Goal must be active to append criteria"});
    // The limit is checked for the whole batch before anything is added. With 48 stored, 3 new and
    // a limit of 50, the total of 51 is refused and none of the three is kept.
    const std::size_t total = goal.criteriaList.size() + texts.size();
    if (total > limit)
        co_return std::unexpected(SaveError{400, "Append would bring criteriaList to " + std::to_string(total) +
                                                     " entries; the limit is " + std::to_string(limit)});
    for (auto& text : texts) {
        settings::Criterion c;
        c.text = std::move(text);
        // Pending criteria wait at the end of the list until apply_advance reaches them and makes
        // them active.
        c.status = CriterionStatus::pending;
        goal.criteriaList.push_back(std::move(c));
    }
    goal.updatedAt = now_seconds();
    SessionGoal changed = goal;
    auto copy = doc.copy();
    doc.unlock();
    auto saved = co_await settings::save_settings_async(std::move(copy));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    publish_goal(*store.manager, target, changed);
    co_return changed;
}

Task<void> remember_goal_agent(settings::SettingsHandle& settings, std::string agent_id) {
    auto doc = co_await settings.write();
    // Tested under the write lock, so of two concurrent calls the first sets the agent and the
    // second leaves it alone.
    if (doc->goalAgent.agentId) co_return;
    doc->goalAgent.agentId = std::move(agent_id);
    auto copy = doc.copy();
    doc.unlock();
    co_await settings::save_settings_async(std::move(copy));
}

}  // namespace kestrova::goals
