#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/goal.hpp"
#include "util/awaitable.hpp"
#include "util/status_error.hpp"

namespace kestrova::settings {
class SettingsHandle;
}
namespace kestrova::acp_manager {
class AcpManager;
}

// The goal records under `sessionGoals`: every change is made under the
// settings write lock, saved from a copy after the lock is released, and
// published to the target session as `goal_updated` only once it is saved.
namespace kestrova::goals {

using settings::SessionGoal;
using SaveError = util::StatusError;

// What the operations share: the settings document and where events go.
struct GoalStore {
    std::shared_ptr<settings::SettingsHandle> settings;
    std::shared_ptr<acp_manager::AcpManager> manager;
};

// The changed record, none (no record for the target), or the save's failure.
using ChangeResult = std::expected<std::optional<SessionGoal>, SaveError>;

// Whole seconds since the Unix epoch, 0 before it.
std::int64_t now_seconds();

// The record as the routes answer it: compact JSON, every key, nulls included.
std::string goal_json(const SessionGoal& goal);
// Publishes `goal_updated` (null when `goal` is none) on the target session.
void publish_goal(const acp_manager::AcpManager& manager, const std::string& target,
                  const std::optional<SessionGoal>& goal);

Task<std::optional<SessionGoal>> load_goal(settings::SettingsHandle& settings, std::string target);

// Applies `change` to the stored record, stamps `updatedAt`, saves, publishes.
Task<ChangeResult> modify_goal(const GoalStore& store, std::string target, std::function<void(SessionGoal&)> change);

Task<ChangeResult> finish_goal(const GoalStore& store, std::string target, settings::GoalStatus status,
                               std::string reason);
Task<ChangeResult> update_goal(const GoalStore& store, std::string target, std::string text, std::uint32_t iterations,
                               settings::GoalActionType kind);
Task<ChangeResult> set_goal_agent_connection(const GoalStore& store, std::string target,
                                             std::optional<std::string> connection);
// Archives criterion `index` with the verdict.
Task<ChangeResult> archive_current_criterion(const GoalStore& store, std::string target, std::uint32_t index,
                                             std::string verdict, std::int64_t at);
// Archives the stored current criterion and makes the next one current.
Task<ChangeResult> advance_criterion(const GoalStore& store, std::string target, std::string verdict, std::int64_t at);

// The pure changes behind the operations above.
void apply_finish(SessionGoal& goal, settings::GoalStatus status, std::string reason);
void apply_update(SessionGoal& goal, std::string text, std::uint32_t iterations, settings::GoalActionType kind);
void apply_connection(SessionGoal& goal, const std::optional<std::string>& connection);
void apply_archive(SessionGoal& goal, std::uint32_t index, const std::string& verdict, std::int64_t at);
void apply_advance(SessionGoal& goal, const std::string& verdict, std::int64_t at);

// Why a start found no room for a new goal.
enum class InsertRefusal { already_active };
struct InsertError {
    std::optional<InsertRefusal> refusal;  // set: nothing changed
    SaveError save;                        // otherwise the save failed; the record stays in memory
};
// Stores a new record unless an active one is stored for the target; the
// test and the insertion share one hold of the write lock.
Task<std::expected<SessionGoal, InsertError>> insert_goal(const GoalStore& store, SessionGoal goal);

// Removes an ended record. Answers 409 "Cannot dismiss an active goal; stop
// it first" when the stored record is active under the write lock.
Task<std::expected<void, SaveError>> remove_goal(const GoalStore& store, std::string target);

// Appends pending criteria to an active goal within `limit` criteria.
Task<std::expected<SessionGoal, SaveError>> append_criteria(const GoalStore& store, std::string target,
                                                            std::vector<std::string> texts, std::size_t limit);

// Sets `goalAgent.agentId` when it is still null; a failed save is ignored.
Task<void> remember_goal_agent(settings::SettingsHandle& settings, std::string agent_id);

}  // namespace kestrova::goals
