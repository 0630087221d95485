/*
 * Answers the agent session manager's questions from the shared settings document, taking the lock
 * anew for each call, so every answer reflects the settings at that moment. Removing a session's
 * records also saves the document.
 */
#include "app/agent_manager_services.hpp"

#include "session_tabs/tab_records.hpp"
#include "settings/store.hpp"
#include "sound/playback.hpp"

namespace kestrova::app {

// With no claw id, or one that matches no claw, claw_permission_mode keeps its default.
Task<acp_manager::PermissionSettings> SettingsManagerServices::permission_settings(std::optional<std::string> claw_id) {
    acp_manager::PermissionSettings out;
    auto doc = co_await settings_->read();
    out.auto_approve_permissions = doc->autoApprovePermissions;
    if (claw_id)
        for (const auto& claw : doc->claws)
            if (claw.id == *claw_id) {
                out.claw_permission_mode = claw.permissionMode;
                break;
            }
    co_return out;
}

Task<std::optional<std::string>> SettingsManagerServices::prompt_end_sound() {
    auto doc = co_await settings_->read();
    if (!doc->soundOnPromptEnd) co_return std::nullopt;
    co_return doc->notificationSound;
}

void SettingsManagerServices::play_notification(std::string sound) { sound::play_notification(std::move(sound)); }

Task<std::expected<void, settings::SettingsError>> SettingsManagerServices::remove_session_records(
    std::string session_id) {
    auto doc = co_await settings_->write();
    session_tabs::remove_tabs(doc->sessions, session_id);
    // The copy is taken under the lock so that it holds the removal; the lock is released before
    // the save, so other users of the settings need not wait for it.
    auto copy = doc.copy();
    doc.unlock();
    co_return co_await settings::save_settings_async(std::move(copy));
}

}  // namespace kestrova::app
