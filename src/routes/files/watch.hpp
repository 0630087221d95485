#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/files/files_routes.hpp"
#include "util/awaitable.hpp"

// The file-watch stream: the changes of a project's folder tree as
// server-sent events, one JSON object with a "type" per watcher message.
namespace kestrova::routes::files {

// GET /api/projects/{id}/files/watch
Task<http::Response> watch_files(const FilesContext& ctx, http::Request& req);

}  // namespace kestrova::routes::files
