/*
 * Maps the settings paths to their handlers. The document handlers get the shared context through
 * with_context; the sound handlers take none and are wrapped in plain lambdas.
 */
#include "routes/settings/register.hpp"

#include "routes/settings/sounds.hpp"
#include "routes/with_context.hpp"

namespace kestrova::routes::settings {

void add_settings_routes(http::Router& r, std::shared_ptr<const SettingsContext> ctx) {
    r.route("/api/settings").get(with_context(ctx, get_settings)).put(with_context(ctx, update_settings));
    // The upload reads its own 5 MiB limit while streaming the multipart body.
    r.route("/api/settings/notification-sound")
        .post([](http::Request& req) { return upload_notification_sound(req); },
              http::RouteOptions{http::BodyLimit::none()});
    r.route("/api/settings/notification-sounds").get([](http::Request&) { return list_notification_sounds(); });
    r.route("/api/settings/notification-sound/{name}").del([](http::Request& req) {
        // A missing parameter becomes an empty name, and the handler checks the name before it
        // builds a path.
        return delete_notification_sound(std::string(req.param("name").value_or("")));
    });
}

}  // namespace kestrova::routes::settings
