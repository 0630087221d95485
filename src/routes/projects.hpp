#pragma once

#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova {
struct AppState;
}

// The project list routes: list, create, update, reorder, delete, reveal in
// the file manager and clone a repository into a new project.
namespace kestrova::routes::projects {

// GET /api/projects
Task<http::Response> list_projects(AppState& state);
// POST /api/projects: 201 with a new record, 200 with the record of a folder already listed.
Task<http::Response> create_project(AppState& state, http::Request& req);
// PATCH /api/projects/reorder
Task<http::Response> reorder_projects(AppState& state, http::Request& req);
// PATCH /api/projects/{id}
Task<http::Response> update_project(AppState& state, http::Request& req);
// DELETE /api/projects/{id}
Task<http::Response> delete_project(AppState& state, http::Request& req);
// POST /api/projects/{id}/reveal?path=...; `opener` is the program that shows a folder.
Task<http::Response> reveal_in_file_manager(AppState& state, http::Request& req, std::string opener = "xdg-open");
// POST /api/git/clone
Task<http::Response> clone_repository(AppState& state, http::Request& req);

}  // namespace kestrova::routes::projects
