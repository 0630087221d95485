#pragma once

#include <memory>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
}
namespace kestrova::projects {
struct ProjectCleanup;
}

// The project list routes: list, create, update, reorder, delete, reveal in
// the file manager and clone a repository into a new project.
namespace kestrova::routes::projects {

// What the project routes need of the server.
struct ProjectsContext {
    std::shared_ptr<kestrova::settings::SettingsHandle> settings;
    // How deleting a project ends its terminals and removes its worktrees.
    std::shared_ptr<const kestrova::projects::ProjectCleanup> cleanup;
    // The program that shows a folder in the file manager.
    std::string opener = "xdg-open";
};

// GET /api/projects
Task<http::Response> list_projects(const ProjectsContext& ctx, http::Request& req);
// POST /api/projects: 201 with a new record, 200 with the record of a folder already listed.
Task<http::Response> create_project(const ProjectsContext& ctx, http::Request& req);
// PATCH /api/projects/reorder
Task<http::Response> reorder_projects(const ProjectsContext& ctx, http::Request& req);
// PATCH /api/projects/{id}
Task<http::Response> update_project(const ProjectsContext& ctx, http::Request& req);
// DELETE /api/projects/{id}
Task<http::Response> delete_project(const ProjectsContext& ctx, http::Request& req);
// POST /api/projects/{id}/reveal?path=...
Task<http::Response> reveal_in_file_manager(const ProjectsContext& ctx, http::Request& req);
// POST /api/git/clone
Task<http::Response> clone_repository(const ProjectsContext& ctx, http::Request& req);

}  // namespace kestrova::routes::projects
