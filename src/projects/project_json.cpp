/*
 * Builds the JSON objects for projects in an ordered_json, which writes keys in the order they are
 * inserted here, so moving a line changes the output.
 */
#include "projects/project_json.hpp"

#include <nlohmann/json.hpp>

#include "settings/project.hpp"

namespace kestrova::projects {

nlohmann::ordered_json to_json(const settings::SettingsProject& project) {
    nlohmann::ordered_json out{{"id", project.id},
                               {"path", project.path},
                               {"name", project.name},
                               {"sortOrder", project.sortOrder}};
    // Both branches are wrapped because the conditional operator needs one common type for a
    // string and null.
    out["icon"] = project.icon ? nlohmann::ordered_json(*project.icon) : nlohmann::ordered_json(nullptr);
    out["createdAt"] = project.createdAt;
    out["lastOpened"] = project.lastOpened;
    // Tests presence, not content: an empty string is still written.
    auto put_if_present = [&](const char* key, const std::optional<std::string>& value) {
        if (value) out[key] = *value;
    };
    put_if_present("parentProjectId", project.parentProjectId);
    put_if_present("worktreeName", project.worktreeName);
    put_if_present("status", project.status);
    put_if_present("error", project.error);
    put_if_present("projectType", project.projectType);
    return out;
}

nlohmann::ordered_json to_json(const std::vector<settings::SettingsProject>& projects) {
    // Starts as an array so that an empty list gives [] and not null.
    auto out = nlohmann::ordered_json::array();
    for (const auto& project : projects) out.push_back(to_json(project));
    return out;
}

}  // namespace kestrova::projects
