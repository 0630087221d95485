/*
 * Asks the services for the configured sound and starts it only if one comes back.
 */
#include "acp_manager/prompt_end_sound.hpp"

namespace kestrova::acp_manager {

Task<void> play_prompt_end_sound(ManagerServices& services) {
    auto sound = co_await services.prompt_end_sound();
    if (sound) services.play_notification(std::move(*sound));
}

}  // namespace kestrova::acp_manager
