#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova {
struct AppState;
}
namespace kestrova::search {
class RgProgram;
}

// Text search in a project through ripgrep: one page as JSON, or matches as
// server-sent events while rg runs.
namespace kestrova::routes::search {

// POST /api/projects/{id}/search-in-path
Task<http::Response> search_in_path(AppState& state, const kestrova::search::RgProgram& rg, http::Request& req);
// GET /api/projects/{id}/search-in-path/stream?q=...
Task<http::Response> search_in_path_stream(AppState& state, const kestrova::search::RgProgram& rg,
                                           http::Request& req);

}  // namespace kestrova::routes::search
