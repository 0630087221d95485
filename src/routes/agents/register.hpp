#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/agents/agents.hpp"

namespace kestrova::routes::agents {

// The project's agent definitions: list and delete.
void add_agents_routes(http::Router& router, std::shared_ptr<const AgentsContext> ctx);

}  // namespace kestrova::routes::agents
