#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"

namespace kestrova::routes::agents {

// The handlers take the project's folder as the settings gave it; nullopt when
// no project has the id (answered 404 "Project not found").
using ProjectPath = std::optional<std::string>;

// GET /api/projects/{id}/agents
Task<http::Response> list_agents(ProjectPath project);
// DELETE /api/projects/{id}/agent?source=...&name=...
// The query is checked before the project is looked up, so `lookup` runs only
// for a valid request.
Task<http::Response> delete_agent(const http::Request& req, std::function<Task<ProjectPath>()> lookup);

}  // namespace kestrova::routes::agents
