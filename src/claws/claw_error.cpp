/*
 * Turns an error's kind, and for some kinds its detail, into the text for the user.
 */
#include "claws/claw_error.hpp"

namespace kestrova::claws {

std::string ClawError::message() const {
    // There is no default case, so compilers that check switches over enums can point out a kind
    // added without a text.
    switch (kind) {
    case Kind::not_found: return "Claw not found";
    case Kind::definition_not_found: return "Claw definition not found: " + detail;
    case Kind::project_not_found: return "Project not found: " + detail;
    case Kind::agent_not_found: return "Agent not found: " + detail;
    case Kind::start_cancelled: return "Claw start cancelled";
    case Kind::already_running: return "Claw is already running";
    case Kind::not_running: return "Claw is not running";
    case Kind::stopped: return "Claw stopped before processing request";
    case Kind::spawn: return "Failed to spawn ACP connection: " + detail;
    case Kind::respawn: return "Failed to respawn ACP connection: " + detail;
    case Kind::connection_not_found: return "ACP connection not found";
    case Kind::prompt_not_sent: return "Failed to send prompt to ACP connection";
    case Kind::cancelled: return "cancelled";
    case Kind::connection_closed: return "ACP connection closed";
    case Kind::agent_error: return "ACP error: " + detail;
    case Kind::name_required: return "name is required";
    case Kind::agent_id_required: return "agentId is required";
    // The detail is already a full sentence from the cron checks, so it gets no prefix.
    case Kind::invalid_schedule: return detail;
    // For the file kinds detail already holds path and reason, so "/data/x: Permission denied"
    // becomes "failed to create dir /data/x: Permission denied".
    case Kind::history_dir: return "failed to create dir " + detail;
    case Kind::history_write: return "failed to write " + detail;
    case Kind::skill_dir: return "failed to create claw skill dir " + detail;
    case Kind::skill_write: return "failed to write claw SKILL.md " + detail;
    }
    // Reached only when kind holds a value outside the enumerators.
    return detail;
}

}  // namespace kestrova::claws
