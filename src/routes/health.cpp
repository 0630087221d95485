/*
 * Answers the health check with JSON assembled by hand, quoting the boot id.
 */
#include "routes/health.hpp"

#include "app/app_state.hpp"

namespace kestrova::routes::health {

http::Response health(const AppState& state) {
    return http::json_text(200, "{\"status\":\"ok\",\"bootId\":" + http::json_quote(state.boot_id) + "}");
}

}  // namespace kestrova::routes::health
