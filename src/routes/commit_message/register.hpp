#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/commit_message/commit_message_routes.hpp"

namespace kestrova::routes::commit_message {

// The readiness and API-key routes, in their place among the settings routes.
void add_commit_message_settings_routes(http::Router& router, std::shared_ptr<const CommitMessageContext> ctx);

// The generation stream, in its place among the git routes.
void add_commit_message_generate_route(http::Router& router, std::shared_ptr<const CommitMessageContext> ctx);

}  // namespace kestrova::routes::commit_message
