/*
 * Turns a claw's live runtime into plain status and queue records, and supplies the state words,
 * session ids and millisecond times. to_status and queued copy from the runtime without taking a
 * lock, so the caller must keep it from changing meanwhile.
 */
#include "claws/runtime.hpp"

namespace kestrova::claws {

namespace {

std::uint64_t whole_millis(std::chrono::nanoseconds span) {
    if (span.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

}  // namespace

std::string_view state_word(ClawRunState state) {
    switch (state) {
    case ClawRunState::booting: return "booting";
    case ClawRunState::loading_skill: return "loading_skill";
    case ClawRunState::idle: return "idle";
    case ClawRunState::processing: return "processing";
    case ClawRunState::dead: return "dead";
    case ClawRunState::stopped: return "stopped";
    }
    // Reached only by a value outside the enum.
    return "stopped";
}

std::string session_id_of(std::string_view claw_id) { return "claw:" + std::string(claw_id); }

std::uint64_t unix_millis_now() { return whole_millis(std::chrono::system_clock::now().time_since_epoch()); }

ClawStatus ClawRuntime::to_status() const {
    ClawStatus out;
    out.definitionId = definition_id;
    out.connectionId = connection_id;
    out.status = std::string(state_word(status));
    out.bootSkillLoaded = boot_skill_loaded;
    out.queueLength = queue.size();
    if (last_activity) {
        std::uint64_t now = unix_millis_now();
        // A steady clock time has no calendar date, so the elapsed time is taken off the wall
        // clock: at 10,000 ms now, activity 2,500 ms ago gives 7,500.
        std::uint64_t elapsed = whole_millis(Clock::now() - *last_activity);
        out.lastActivity = elapsed > now ? 0 : now - elapsed;
    }
    out.errorCount = error_count;
    out.pendingPermissions = pending_permissions;
    return out;
}

std::vector<QueuedRequest> ClawRuntime::queued() const {
    std::vector<QueuedRequest> out;
    out.reserve(queue.size());
    // The responder is left out, and the queue keeps its entries.
    for (const auto& request : queue) out.push_back({request.id, request.source, request.payload, request.created_at});
    return out;
}

}  // namespace kestrova::claws
