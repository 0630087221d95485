#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "acp_manager/session_state.hpp"
#include "goals/action_parser.hpp"
#include "util/awaitable.hpp"
#include "util/oneshot.hpp"

namespace kestrova::acp_manager {
class AcpManager;
}

namespace kestrova::goals {

// The one-shot stop of a goal loop: a sent value and a dropped sender both
// stop it. `true` (and a dropped sender) is the user's stop, which ends the
// goal; `false` is the server's shutdown, which leaves the goal to be resumed.
using StopSignal = util::OneShot<bool>;

// The outcome of one judge exchange.
struct ExchangeOutcome {
    enum class Kind { action, no_action, agent_gone, stopped };
    Kind kind;
    std::optional<GoalAction> action;  // with `action` only
    bool user_stop = true;             // with `stopped` only
};

// What ended one wait: the stop, a receive of the subscription, or the limit.
struct StopFired {
    bool user_stop = true;
};
struct WaitTimedOut {};
using WaitResult = std::variant<StopFired, std::expected<acp_manager::SequencedEvent, util::RecvError>, WaitTimedOut>;

// Waits for the stop or the next event, for at most `limit` when given.
Task<WaitResult> next_or_stop(StopSignal::Receiver& stop, acp_manager::RelayReceiver& events,
                              std::optional<std::chrono::steady_clock::duration> limit);

// Sends `prompt` to the goal agent `goal_session`, relays its progress to the
// target session (unlogged) and parses its reply once its turn ends. The
// judge counts as gone after `silence` without any event, and when its turn
// ends without an action once it can no longer answer.
Task<ExchangeOutcome> send_and_parse(std::string prompt, std::shared_ptr<acp_manager::AcpManager> manager,
                                     std::string goal_session, std::string target, StopSignal::Receiver& stop,
                                     std::chrono::steady_clock::duration silence);

// Puts `text` into the session as a prompt without waiting; dropped silently
// when the session has no open connection.
Task<void> send_prompt_to_session(std::shared_ptr<acp_manager::AcpManager> manager, std::string session,
                                  std::string text);

}  // namespace kestrova::goals
