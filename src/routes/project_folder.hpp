#pragma once

#include <memory>
#include <optional>
#include <string>

#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
}

namespace kestrova::routes {

// The folder of project `id` as the settings hold it; nullopt when no project has the id.
Task<std::optional<std::string>> project_folder(std::shared_ptr<settings::SettingsHandle> settings, std::string id);

}  // namespace kestrova::routes
