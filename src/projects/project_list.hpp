#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "projects/project_requests.hpp"
#include "settings/project.hpp"

namespace kestrova::settings {
struct AppSettings;
}  // namespace kestrova::settings

// The edits of the settings list `projects` behind the project routes. Each
// one changes the document it is given and nothing else; the caller holds the
// settings lock and saves.
namespace kestrova::projects {

settings::SettingsProject* find_project(settings::AppSettings& doc, std::string_view id);
const settings::SettingsProject* find_project(const settings::AppSettings& doc, std::string_view id);

// Every project in display order: `sortOrder` ascending, then the most
// recently opened first (`lastOpened` compared byte by byte), then the stored
// order. The stored list itself keeps its order.
std::vector<settings::SettingsProject> projects_in_display_order(const settings::AppSettings& doc);

// The name a folder gets as a project: the last component of its path, or the
// whole text when there is none (the root).
std::string folder_name(std::string_view path);

struct NewProject {
    std::string id;
    std::string path;
    std::string name;
    std::optional<std::string> projectType;
    std::string now;  // createdAt and lastOpened
};

// Appends the project at the end of the list with sortOrder 0, after moving
// every record already there one place down; answers the new record.
const settings::SettingsProject& add_new_project(settings::AppSettings& doc, NewProject project);

struct CreateOutcome {
    settings::SettingsProject record;
    bool created = false;
};

// Adds the folder `project.path` (canonical) as a project. A folder that
// already is one (same path text) answers a copy of its record as it was,
// while the stored record's lastOpened is renewed; nothing is added then.
CreateOutcome create_project(settings::AppSettings& doc, NewProject project);

// Applies an update to the project `id` (lastOpened is always renewed) and
// answers the changed record; nothing when there is no such project.
std::optional<settings::SettingsProject> update_project(settings::AppSettings& doc, std::string_view id,
                                                        const UpdateProjectRequest& update, const std::string& now);

// Gives the i-th listed project sortOrder i. Unknown ids use up their place;
// projects not listed keep their value; the stored order does not change.
void reorder_projects(settings::AppSettings& doc, const std::vector<std::string>& project_ids);

struct WorktreeChild {
    std::string id;
    std::string path;
};

// What deleting a project touches, read before anything is ended.
struct DeletionPlan {
    std::string id;
    std::string path;
    std::vector<WorktreeChild> children;   // projects whose parentProjectId is `id`, in list order
    std::vector<std::string> session_ids;  // the children's sessions first, then the project's own
};

std::optional<DeletionPlan> plan_deletion(const settings::AppSettings& doc, std::string_view id);

// Removes the project, its worktree children and the sessions of both.
void remove_project(settings::AppSettings& doc, const DeletionPlan& plan);

}  // namespace kestrova::projects
