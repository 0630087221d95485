#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "acp/event.hpp"

namespace kestrova::claws {

// A turn run in a claw's session from the browser, ready for its history.
struct AttachedTurn {
    std::string prompt;
    std::string reply;  // the answer, or the error's message
    std::uint64_t duration_ms = 0;
    bool success = false;
};

// Follows the live events of one claw session and tells when a turn has
// ended: from "prompt_start" to "prompt_end" (success) or "error" (failure).
class TurnTracker {
public:
    std::optional<AttachedTurn> observe(const acp::AcpEvent& event);

private:
    std::optional<std::string> prompt_;
    std::optional<std::chrono::steady_clock::time_point> started_;
    std::string reply_;
};

}  // namespace kestrova::claws
