#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "acp_manager/session_info.hpp"
#include "acp_manager/session_state.hpp"
#include "goals/exchange.hpp"
#include "goals/persistence.hpp"
#include "util/awaitable.hpp"

namespace kestrova::goals {

// The server process's current folder, "." when it cannot be read.
std::filesystem::path server_folder();
// A failed spawn as the log lines name it; `auth_prefix` puts
// "goal-agent requires auth: " before the text of a login request.
std::string spawn_failure_text(const acp_manager::SpawnError& error, bool auth_prefix);

// What one goal loop owns for its whole life.
struct LoopInputs {
    std::string target;
    std::string goal_session;      // the goal agent judging the current criterion
    std::filesystem::path folder;  // where every goal agent of this goal works
    GoalStore store;
    acp_manager::RelayReceiver target_events;  // taken before the loop starts
    StopSignal::Receiver stop;
    std::chrono::steady_clock::duration judge_silence = std::chrono::seconds(300);
};

// Drives the goal turn by turn until it ends, or until an evaluation finds the
// record gone or no longer active. Every ending the loop decides destroys the
// goal agent it is using.
Task<void> advance(LoopInputs in);

}  // namespace kestrova::goals
