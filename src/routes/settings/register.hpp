#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/settings/settings.hpp"

namespace kestrova::routes::settings {

// The settings document (GET, PUT) and the notification-sound routes.
void add_settings_routes(http::Router& router, std::shared_ptr<const SettingsContext> ctx);

}  // namespace kestrova::routes::settings
