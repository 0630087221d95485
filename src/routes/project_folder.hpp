#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
}

namespace kestrova::routes {

// The folder of project `id` as the settings hold it; nullopt when no project has the id.
Task<std::optional<std::string>> project_folder(std::shared_ptr<settings::SettingsHandle> settings, std::string id);

// The same, or the lookup's failure as its answer (404 "Project not found").
Task<std::expected<std::string, http::Response>> project_folder_or_answer(
    std::shared_ptr<settings::SettingsHandle> settings, std::string id);

}  // namespace kestrova::routes
