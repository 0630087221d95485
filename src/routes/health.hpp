#pragma once

#include "http/response.hpp"

namespace kestrova {
struct AppState;
}

namespace kestrova::routes::health {

// GET /health: {"status":"ok","bootId":...}
http::Response health(const AppState& state);

}  // namespace kestrova::routes::health
