#pragma once

#include <memory>

#include "acp_manager/services.hpp"

namespace kestrova::settings {
class SettingsHandle;
}

namespace kestrova::app {

// The agent session manager's view of the settings document and the sound
// player: permission settings, the prompt-end sound, and the removal of a
// session's tab records when an idle session is cleaned up.
class SettingsManagerServices : public acp_manager::ManagerServices {
public:
    explicit SettingsManagerServices(std::shared_ptr<settings::SettingsHandle> settings)
        : settings_(std::move(settings)) {}

    Task<acp_manager::PermissionSettings> permission_settings(std::optional<std::string> claw_id) override;
    Task<std::optional<std::string>> prompt_end_sound() override;
    void play_notification(std::string sound) override;
    Task<std::expected<void, settings::SettingsError>> remove_session_records(std::string session_id) override;

private:
    std::shared_ptr<settings::SettingsHandle> settings_;
};

}  // namespace kestrova::app
