#pragma once

#include <expected>
#include <optional>
#include <string>

#include "projects/project_error.hpp"

namespace kestrova::projects {

// What to show in the file manager for a project: the project folder as
// stored without `path`; else the canonical item `path` names (relative to the
// project, or absolute), which must lie inside the project.
std::expected<std::string, ProjectError> resolve_reveal_target(const std::string& project_dir,
                                                               const std::optional<std::string>& path);

}  // namespace kestrova::projects
