#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/telegram/telegram_routes.hpp"

namespace kestrova::routes::telegram {

// The bot checks in their place of the route table: test-token and chats.
void add_telegram_routes(http::Router& router, std::shared_ptr<const TelegramContext> ctx);

}  // namespace kestrova::routes::telegram
