#pragma once

#include "routes/claws/claws_routes.hpp"

namespace kestrova::routes::claws {

// The claw editor's checks of a bot not yet saved: 400 "botToken is required"
// for a missing or blank token.
Task<http::Response> operations_telegram_test(const ClawsContext& ctx, http::Request& req);
Task<http::Response> operations_telegram_chats(const ClawsContext& ctx, http::Request& req);
// The check of the bot stored with a claw, running or not.
Task<http::Response> test_claw_telegram(const ClawsContext& ctx, http::Request& req);

}  // namespace kestrova::routes::claws
