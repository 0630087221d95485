#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/projects/projects.hpp"

namespace kestrova::routes::projects {

// The project list routes and the clone into a new project.
void add_projects_routes(http::Router& router, std::shared_ptr<const ProjectsContext> ctx);

}  // namespace kestrova::routes::projects
