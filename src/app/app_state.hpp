#pragma once

#include <memory>
#include <string>

namespace kestrova {

namespace platform {
class Nvml;
}
namespace settings {
class SettingsHandle;
}

// The one record every handler receives. Built once during start-up, never
// replaced; each field is immutable or a shared handle that does its own locking.
struct AppState {
    // The settings document behind its lock (settings/handle.hpp).
    std::shared_ptr<settings::SettingsHandle> settings;
    std::string boot_id;
    // The host the server listens on, as configured; the access check accepts it in Host.
    std::string listen_host;
    // The GPU management library, when the machine has it.
    std::shared_ptr<platform::Nvml> nvml;
};

}  // namespace kestrova
