#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"

namespace kestrova::settings {
class SettingsHandle;
}

namespace kestrova::routes::agents {

// What the agent-definition routes need of the server: the project list.
struct AgentsContext {
    std::shared_ptr<kestrova::settings::SettingsHandle> settings;
};

// The handlers take the project's folder as the settings gave it; nullopt when
// no project has the id (answered 404 "Project not found").
using ProjectPath = std::optional<std::string>;

// GET /api/projects/{id}/agents
Task<http::Response> list_agents(ProjectPath project);
// DELETE /api/projects/{id}/agent?source=...&name=...
// The query is checked before the project is looked up, so `lookup` runs only
// for a valid request.
Task<http::Response> delete_agent(const http::Request& req, std::function<Task<ProjectPath>()> lookup);

// The routes: the project of the path's `id`, then the function above.
Task<http::Response> list_project_agents(const AgentsContext& ctx, http::Request& req);
Task<http::Response> delete_project_agent(const AgentsContext& ctx, http::Request& req);

}  // namespace kestrova::routes::agents
