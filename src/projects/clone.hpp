#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "projects/project_error.hpp"

namespace kestrova::projects {

struct CloneRequestParts {
    std::string url;     // handed to git unchanged, after "--"
    std::string parent;  // an existing folder
    std::string name;    // the new folder inside it
};

// Clones `url` into a new folder `name` inside `parent` and answers the new
// folder's canonical path. The folder is made here, exclusively, before git
// runs ("git clone -- URL folder", no prompts, stdin empty); when git fails,
// that folder, and only that one, is removed again. `path_env` is the search
// path git is looked up on. Blocking: run it on the blocking pool.
std::expected<std::string, ProjectError> clone_repository(const CloneRequestParts& request, std::string_view path_env);

}  // namespace kestrova::projects
