/*
 * Names the alternative an event holds through a table lookup by variant index.
 */
#include "acp/event.hpp"

#include <array>

namespace kestrova::acp {

std::string_view AcpEvent::kind() const {
    // The order must follow `Value`: index 4 is `Plan`, so "plan" stands fifth.
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names = {
        "message_chunk",       "thought_chunk", "tool_call",
        "tool_call_update",    "plan",          "permission_request",
        "terminal_output",     "session_state", "prompt_start",
        "prompt_end",          "error",         "usage_update",
        "permission_resolved", "goal_updated",  "goal_action_emitted",
        "goal_agent_activity"};
    return names[value.index()];
}

}  // namespace kestrova::acp
