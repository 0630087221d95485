#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

namespace kestrova::routes::git::blame {

// GET /api/projects/{id}/git/blame: the commit that last touched each run of
// lines of one file.
Task<http::Response> get_blame(const GitContext& ctx, http::Request& req);

}  // namespace kestrova::routes::git::blame
