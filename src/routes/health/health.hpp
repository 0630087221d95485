#pragma once

#include <string>

#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::routes::health {

// What the health routes need of the server.
struct HealthContext {
    // The id of this server process's run.
    std::string boot_id;
};

// GET /health: {"status":"ok","bootId":...}
http::Response health(const HealthContext& ctx);

// GET /api/diagnostics/terminal: the collected TerminalDiagnostics (diagnostics.hpp).
Task<http::Response> terminal_diagnostics();

}  // namespace kestrova::routes::health
