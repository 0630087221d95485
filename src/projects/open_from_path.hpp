#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "projects/project_error.hpp"
#include "settings/project.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
}

namespace kestrova::projects {

struct OpenedProject {
    settings::SettingsProject record;
    bool created = false;
};

// Opens the folder `path` (as a terminal's `kestrova` helper named it) as a
// project: the first record whose path is the same text (its lastOpened
// renewed and saved, the answer showing it as it was); else, for a folder in
// `worktrees_folder`, the worktree child whose path canonicalises to the same
// (nothing changed); else a new record at the end of the list with the path as
// given, sortOrder 0 and the other records untouched, saved at once. Fails
// with 400 "Path is not an existing directory", or 500 with the store's text
// when the new record could not be saved (it stays in memory).
Task<std::expected<OpenedProject, ProjectError>> open_project_from_path(
    settings::SettingsHandle& settings, std::string path, std::optional<std::filesystem::path> worktrees_folder);

}  // namespace kestrova::projects
