/*
 * Binds the design handlers to their paths and methods; ctx is passed without a move because the
 * next route needs it again.
 */
#include "routes/design/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::design {

void add_design_routes(http::Router& r, std::shared_ptr<const DesignContext> ctx) {
    r.route("/api/design/start").post(with_context(ctx, start_design_server));
    r.route("/api/design/status").get(with_context(ctx, design_status));
    r.route("/api/design/stop").post(with_context(ctx, stop_design_server));
}

}  // namespace kestrova::routes::design
