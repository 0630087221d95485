#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace kestrova::settings {
struct SettingsProject;
}

namespace kestrova::projects {

// A project as every route answers it: "id", "path", "name", "sortOrder",
// "icon" (null when absent), "createdAt", "lastOpened", then "parentProjectId",
// "worktreeName", "status", "error" and "projectType" only when present.
nlohmann::ordered_json to_json(const settings::SettingsProject& project);
nlohmann::ordered_json to_json(const std::vector<settings::SettingsProject>& projects);

}  // namespace kestrova::projects
