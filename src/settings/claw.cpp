/*
 * Interprets a claw's permission text and instantiates the JSON readers and writers of the claw
 * records. The two functions each spell out the mode texts, so a new mode must be added to both.
 * The request records get readers only.
 */
#include "settings/claw.hpp"

#include "record/engine.hpp"

namespace kestrova::settings {

// Tells a real "ask_via_ui" from an unknown text, which claw_permission_mode maps to the same
// value.
bool is_known_permission_mode(std::string_view text) {
    return text == "auto_approve" || text == "deny_all" || text == "ask_via_ui" || text == "ask_via_telegram";
}

ClawPermissionMode claw_permission_mode(const std::optional<std::string>& text) {
    // Testing for absence first also makes the later dereferences valid.
    if (!text || *text == "auto_approve") return ClawPermissionMode::auto_approve;
    if (*text == "deny_all") return ClawPermissionMode::deny_all;
    if (*text == "ask_via_telegram") return ClawPermissionMode::ask_via_telegram;
    // A mode this version does not know must not approve silently.
    return ClawPermissionMode::ask_via_ui;
}

}  // namespace kestrova::settings

KESTROVA_RECORD_READER(kestrova::settings::ClawDefinition)
KESTROVA_RECORD_WRITER(kestrova::settings::ClawDefinition)
KESTROVA_RECORD_READER(kestrova::settings::CronSchedule)
KESTROVA_RECORD_WRITER(kestrova::settings::CronSchedule)
KESTROVA_RECORD_READER(kestrova::settings::UpdateClawRequest)
KESTROVA_RECORD_READER(kestrova::settings::CreateClawRequest)
