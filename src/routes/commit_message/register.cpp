/*
 * Puts the commit-message handlers on their paths, in two functions because the settings and git
 * routes are registered at different places.
 */
#include "routes/commit_message/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::commit_message {

void add_commit_message_settings_routes(http::Router& r, std::shared_ptr<const CommitMessageContext> ctx) {
    const auto bind = with_context(std::move(ctx));
    r.route("/api/settings/commit-message-readiness").get(bind(readiness));
    // PUT and DELETE share one path, so they are chained on one route.
    r.route("/api/settings/commit-message-api-key").put(bind(put_api_key)).del(bind(delete_api_key));
}

void add_commit_message_generate_route(http::Router& r, std::shared_ptr<const CommitMessageContext> ctx) {
    const auto bind = with_context(std::move(ctx));
    r.route("/api/projects/{id}/git/commit-message/generate").get(bind(generate));
}

}  // namespace kestrova::routes::commit_message
