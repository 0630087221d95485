#pragma once

#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
}
namespace kestrova::search {
class RgProgram;
}

// Text search in a project through ripgrep: one page as JSON, or matches as
// server-sent events while rg runs.
namespace kestrova::routes::search {

// What the search routes need of the server.
struct SearchContext {
    std::shared_ptr<kestrova::settings::SettingsHandle> settings;
    // The ripgrep program the searches run; never null.
    const kestrova::search::RgProgram* rg = nullptr;
};

// POST /api/projects/{id}/search-in-path
Task<http::Response> search_in_path(const SearchContext& ctx, http::Request& req);
// GET /api/projects/{id}/search-in-path/stream?q=...
Task<http::Response> search_in_path_stream(const SearchContext& ctx, http::Request& req);

}  // namespace kestrova::routes::search
