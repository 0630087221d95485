#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "goals/exchange.hpp"
#include "goals/persistence.hpp"
#include "settings/agent.hpp"
#include "util/async_mutex.hpp"
#include "util/awaitable.hpp"
#include "util/status_error.hpp"

namespace kestrova::goals {

// The failures of the goal manager; goal_error_response gives status and text.
struct GoalError {
    enum class Kind { validation, already_active, agent_not_registered, persistence, target_not_connected };
    Kind kind;
    std::string text;  // the message, the agent id or the session id
};
util::StatusError goal_error_response(GoalError error);

// Limits of the goal loops; tests shorten them.
struct GoalOptions {
    // A judge that sends no event for this long counts as gone.
    std::chrono::steady_clock::duration judge_silence = std::chrono::seconds(300);
    // How long a stop waits for the loop to wind down before it ends the goal agent itself.
    std::chrono::steady_clock::duration stop_wait = std::chrono::seconds(10);
};

// What a start asks for, settled by the route.
struct StartGoalParams {
    std::string targetId;
    std::string composerText;
    std::vector<std::string> criteria;
    std::string agentId;
    std::optional<std::filesystem::path> projectPath;
    std::optional<std::string> promptTemplateId;
    std::uint32_t maxIterations = 0;
};

inline constexpr std::size_t max_criteria = 50;
inline constexpr std::size_t max_criterion_chars = 4000;
inline constexpr std::size_t max_resumed_goals = 50;

// The running goals of the process: one loop task per goal, each with its
// stop signal, on the server's runtime.
class GoalManager : public std::enable_shared_from_this<GoalManager> {
public:
    GoalManager(asio::any_io_executor executor, GoalStore store, GoalOptions options = {});

    Task<std::expected<SessionGoal, GoalError>> start_goal(StartGoalParams params);
    // Ends the loop and its goal agent, then marks an active record
    // "cancelled" / "user_stop"; the failure is the save's.
    Task<std::expected<void, util::StatusError>> stop_goal(std::string target);
    Task<std::expected<void, util::StatusError>> dismiss_goal(std::string target);
    Task<std::expected<SessionGoal, util::StatusError>> append_criteria(std::string target,
                                                                        std::vector<std::string> entries);
    Task<std::expected<void, GoalError>> resume_goal(std::string target);
    // The start-up pass over the active goals, at most 50, in id order.
    Task<void> resume_active_goals();

    // Ends every loop and its goal agent, leaving the records as they are (the
    // server's shutdown: the goals are resumed at the next start).
    Task<void> shutdown();

    const GoalStore& store() const { return store_; }
    // Whether a loop is registered for the target (tests).
    Task<bool> has_running(std::string target);

private:
    struct Running {
        std::string goal_session;
        std::optional<StopSignal::Sender> stop;
        std::optional<util::OneShot<bool>::Receiver> done;
    };

    // Signals the entry's loop and waits for it within the bound.
    Task<void> end_loop(Running& entry, bool user_stop);
    // Registers the goal and spawns its loop task, which starts the goal agent first.
    Task<void> launch(std::string target, std::string goal_session, settings::AgentEntry agent,
                      std::filesystem::path folder, acp_manager::RelayReceiver events, bool resumed);

    asio::any_io_executor executor_;
    GoalStore store_;
    GoalOptions options_;
    util::AsyncMutex running_mutex_;
    std::unordered_map<std::string, Running> running_;
};

// The folder a goal agent works in: the project `project_id` when given, else
// the project of the target's session tab; none when no project matches.
Task<std::optional<std::filesystem::path>> goal_folder(settings::SettingsHandle& settings, std::string target,
                                                       std::optional<std::string> project_id);

}  // namespace kestrova::goals
