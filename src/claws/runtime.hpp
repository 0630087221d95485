#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claws/loop_task.hpp"
#include "util/oneshot.hpp"

namespace kestrova::claws {

enum class ClawRunState : std::uint8_t { booting, loading_skill, idle, processing, dead, stopped };

std::string_view state_word(ClawRunState state);
// Booting, loading_skill, idle and processing count as running.
inline bool is_running(ClawRunState state) { return state <= ClawRunState::processing; }

// The outcome of one request, handed to the caller that waits for it.
struct ClawResponse {
    std::string request_id;
    std::string response;  // the agent's answer, or the error text
    std::string source;
    std::uint64_t duration_ms = 0;
    bool success = false;
};

using ResponseSlot = util::OneShot<ClawResponse>;

// One queued request. Sources: "api", "telegram", "cron:<schedule id>",
// "manual:<schedule id>", and "attached" for browser turns (never queued).
struct ClawRequest {
    std::optional<ResponseSlot::Sender> responder;
    std::string id;
    std::string source;
    std::string payload;
    std::uint64_t created_at = 0;  // ms since the Unix epoch
};

// A queued request as the queue views show it.
struct QueuedRequest {
    std::string id;
    std::string source;
    std::string payload;
    std::uint64_t created_at = 0;
};

// The status record of one claw's runtime.
struct ClawStatus {
    std::string definitionId;
    std::string connectionId;
    std::string status;
    bool bootSkillLoaded = false;
    std::uint64_t queueLength = 0;
    std::optional<std::uint64_t> lastActivity;
    std::uint32_t errorCount = 0;
    std::uint32_t pendingPermissions = 0;
};

// What is live about one claw that has been started since the process began.
struct ClawRuntime {
    using Clock = std::chrono::steady_clock;

    std::string definition_id;
    std::string connection_id;
    std::deque<ClawRequest> queue;
    std::vector<Clock::time_point> crash_times;
    std::optional<Clock::time_point> last_activity;
    std::optional<LoopTask> loop_task;
    // Which loop owns the queue: a loop whose number is no longer this one ends.
    std::uint64_t loop_generation = 0;
    std::uint32_t error_count = 0;
    std::uint32_t pending_permissions = 0;
    bool boot_skill_loaded = false;
    ClawRunState status = ClawRunState::stopped;

    ClawStatus to_status() const;
    std::vector<QueuedRequest> queued() const;
};

std::string session_id_of(std::string_view claw_id);
// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t unix_millis_now();

}  // namespace kestrova::claws
