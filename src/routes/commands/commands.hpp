#pragma once

#include <memory>
#include <optional>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"

namespace kestrova::settings {
class SettingsHandle;
}

namespace kestrova::routes::commands {

// What the commands route needs of the server: the project list.
struct CommandsContext {
    std::shared_ptr<kestrova::settings::SettingsHandle> settings;
};

// GET /api/projects/{id}/commands; `project` is the project's folder, nullopt
// when no project has the id.
Task<http::Response> list_commands(std::optional<std::string> project);
// The route: the project of the path's `id`, then list_commands.
Task<http::Response> list_project_commands(const CommandsContext& ctx, http::Request& req);

}  // namespace kestrova::routes::commands
