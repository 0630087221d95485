#pragma once

#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova {
struct AppState;
}

namespace kestrova::routes::health {

// GET /health: {"status":"ok","bootId":...}
http::Response health(const AppState& state);

// GET /api/diagnostics/terminal: the collected TerminalDiagnostics (diagnostics.hpp).
Task<http::Response> terminal_diagnostics();

}  // namespace kestrova::routes::health
