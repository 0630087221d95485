#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "projects/project_error.hpp"
#include "projects/project_list.hpp"
#include "projects/project_requests.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
}  // namespace kestrova::settings

// The project operations over the live settings document: each change is made
// and copied under the write lock, and the copy is saved after the lock is
// released. A failed save keeps the change in memory; the next save writes it.
// Failures carry the status the routes answer (the message of a failed save
// is the store's).
namespace kestrova::projects {

struct ProjectCleanup;

// Every project and worktree child, in display order.
Task<std::vector<settings::SettingsProject>> list_projects(settings::SettingsHandle& settings);

// Adds an existing folder (400 "Path is not an existing directory" otherwise),
// compared and stored in canonical form. The same folder again answers its
// record as it was, whether or not the renewed lastOpened could be saved.
Task<std::expected<CreateOutcome, ProjectError>> create_project(settings::SettingsHandle& settings,
                                                                CreateProjectRequest request);

// Adds a folder just cloned, as a new record even when another has its path.
Task<std::expected<settings::SettingsProject, ProjectError>> add_cloned_project(settings::SettingsHandle& settings,
                                                                                std::string canonical_path,
                                                                                std::string name,
                                                                                std::optional<std::string> projectType);

// 404 with no message when the project is unknown.
Task<std::expected<settings::SettingsProject, ProjectError>> update_project(settings::SettingsHandle& settings,
                                                                            std::string id,
                                                                            UpdateProjectRequest update);

Task<std::expected<void, ProjectError>> reorder_projects(settings::SettingsHandle& settings,
                                                         std::vector<std::string> project_ids);

// Ends the terminals of the project's and its worktree children's sessions and
// removes the children's worktrees with no lock held (a failed removal is one
// line on standard error), then removes the records. 404 with no message when
// the project is unknown.
Task<std::expected<void, ProjectError>> delete_project(settings::SettingsHandle& settings,
                                                       const ProjectCleanup& cleanup, std::string id);

}  // namespace kestrova::projects
