#pragma once

#include <string>

namespace kestrova::claws {

// The one error of the claws area. `detail` is the id looked up for the three
// not-found kinds, and the underlying failure's text for spawn, respawn,
// agent_error, invalid_schedule and the four file kinds (its path, ": " and
// the reason).
struct ClawError {
    enum class Kind {
        not_found,
        definition_not_found,
        project_not_found,
        agent_not_found,
        start_cancelled,
        already_running,
        not_running,
        stopped,
        spawn,
        respawn,
        connection_not_found,
        prompt_not_sent,
        cancelled,
        connection_closed,
        agent_error,
        name_required,
        agent_id_required,
        invalid_schedule,
        history_dir,
        history_write,
        skill_dir,
        skill_write
    };
    Kind kind = Kind::not_found;
    std::string detail;

    // "Claw not found", "Agent not found: <id>", "Failed to spawn ACP
    // connection: <text>", ...; the refusal's own text for invalid_schedule.
    std::string message() const;
    bool operator==(const ClawError&) const = default;
};

}  // namespace kestrova::claws
