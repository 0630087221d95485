#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/terminals/terminals.hpp"

namespace kestrova::routes::terminals {

// The terminal routes: create, list, kill, socket, images, restart, and
// opening a project from a terminal's folder.
void add_terminals_routes(http::Router& router, std::shared_ptr<const TerminalsContext> ctx);

}  // namespace kestrova::routes::terminals
