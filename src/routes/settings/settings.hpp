#pragma once

#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/settings/services.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
}

namespace kestrova::routes::settings {

// What the settings routes need of the server.
struct SettingsContext {
    std::shared_ptr<kestrova::settings::SettingsHandle> settings;
    SettingsUpdateServices update_services;
};

// GET /api/settings: the document without its secrets.
Task<http::Response> get_settings(const SettingsContext& ctx, http::Request& req);

// PUT /api/settings: applies a partial document and saves it. The update is
// applied to a copy that replaces the live document only once the whole body
// was accepted and saved: a refused or unsaved update changes nothing.
// Refusals are plain text.
Task<http::Response> update_settings(const SettingsContext& ctx, http::Request& req);

}  // namespace kestrova::routes::settings
