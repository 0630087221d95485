#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova {
struct AppState;
}

namespace kestrova::routes::settings {

struct SettingsUpdateServices;

// GET /api/settings: the document without its secrets.
Task<http::Response> get_settings(AppState& state);

// PUT /api/settings: applies a partial document and saves it. The update is
// applied to a copy that replaces the live document only once the whole body
// was accepted and saved: a refused or unsaved update changes nothing.
// Refusals are plain text.
Task<http::Response> update_settings(AppState& state, const SettingsUpdateServices& services, http::Request& req);

}  // namespace kestrova::routes::settings
