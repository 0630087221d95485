#pragma once

#include "acp_manager/services.hpp"
#include "util/awaitable.hpp"

namespace kestrova::acp_manager {

// Starts the notification sound when the settings ask for one at the end of
// each prompt; returns once it has been started or found switched off.
Task<void> play_prompt_end_sound(ManagerServices& services);

}  // namespace kestrova::acp_manager
