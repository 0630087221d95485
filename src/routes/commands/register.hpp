#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/commands/commands.hpp"

namespace kestrova::routes::commands {

// The project's slash commands.
void add_commands_routes(http::Router& router, std::shared_ptr<const CommandsContext> ctx);

}  // namespace kestrova::routes::commands
