#pragma once

#include <expected>
#include <optional>
#include <string>

#include "settings/handle.hpp"
#include "util/awaitable.hpp"

namespace kestrova::acp_manager {

// What decides the permission policy of a new connection.
struct PermissionSettings {
    // The `permissionMode` of the first claw with the session's claw id;
    // nullopt when no claw has it, the mode is unset, or the session is no claw's.
    std::optional<std::string> claw_permission_mode;
    std::string auto_approve_permissions;  // the setting `autoApprovePermissions`
};

// What the agent session manager uses of the settings store and the sound
// helpers. Callers await these from any executor, the connection threads'
// included.
class ManagerServices {
public:
    virtual ~ManagerServices() = default;

    // Read under the settings read lock; `claw_id` only for "claw:" sessions.
    virtual Task<PermissionSettings> permission_settings(std::optional<std::string> claw_id) = 0;
    // `notificationSound` when `soundOnPromptEnd` is on, else nullopt.
    virtual Task<std::optional<std::string>> prompt_end_sound() = 0;
    // Starts playing a `notificationSound` value (a built-in name, or
    // "custom:" and a file of the sounds folder) without waiting for it.
    virtual void play_notification(std::string sound) = 0;
    // Removes every session tab record with this id and saves the document;
    // the error is the save's.
    virtual Task<std::expected<void, settings::SettingsError>> remove_session_records(std::string session_id) = 0;
};

}  // namespace kestrova::acp_manager
