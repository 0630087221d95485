#pragma once

#include <optional>
#include <string>

#include "http/response.hpp"

namespace kestrova::routes::commands {

// GET /api/projects/{id}/commands; `project` is the project's folder, nullopt
// when no project has the id.
Task<http::Response> list_commands(std::optional<std::string> project);

}  // namespace kestrova::routes::commands
