#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "git/write_lock.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::routes::git {

// What the git routes need of the rest of the server.
struct GitContext {
    // The project's folder as stored in the settings, or the finished 404 "Project not found".
    std::function<Task<std::expected<std::string, http::Response>>(std::string id)> project_dir;
    // The per-repository write locks of the routes that change a repository.
    std::shared_ptr<kestrova::git::WriteLocks> write_locks;
    // How long a plain or interactive rebase may run.
    std::chrono::milliseconds rebase_time_limit = std::chrono::seconds(120);
};

}  // namespace kestrova::routes::git
