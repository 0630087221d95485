#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "projects/project_error.hpp"
#include "util/awaitable.hpp"

namespace kestrova::projects {

struct CloneRequestParts {
    std::string url;     // handed to git unchanged, after "--"
    std::string parent;  // an existing folder
    std::string name;    // the new folder inside it
};

struct CloneOptions {
    // Generous on purpose: a large repository over a slow link takes many
    // minutes (2 GB at 2 MB/s is about 17), and failing such a clone near its
    // end wastes all of it. The limit only has to end a clone whose remote
    // never answers; a client that leaves ends its clone sooner.
    std::chrono::milliseconds time_limit = std::chrono::minutes(30);
};

// Clones `url` into a new folder `name` inside `parent` and answers the new
// folder's canonical path. The folder is made here, exclusively, before git
// runs ("git clone -- URL folder", no prompts, stdin empty); when git fails,
// runs out of time or is cancelled, that folder, and only that one, is removed
// again. git's whole process group is ended at the time limit (504) and when
// the awaiting coroutine is cancelled (asio per-operation cancellation, 503).
// `path_env` is the search path git is looked up on.
Task<std::expected<std::string, ProjectError>> clone_repository(CloneRequestParts request, std::string path_env,
                                                                CloneOptions options = {});

}  // namespace kestrova::projects
