#pragma once

#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::telegram {
class BotAccess;
}

namespace kestrova::routes::telegram {

// What the bot checks use: the Bot API and the tokens that bridges poll.
struct TelegramContext {
    std::shared_ptr<const kestrova::telegram::BotAccess> bots;
};

// 200 with {"ok": true, "botUsername"} or {"ok": false, "error"}, whatever failed.
Task<http::Response> test_token(const TelegramContext& ctx, http::Request& req);
// 200 with the chats, 400 "Bot token is required", 502 with the failure text.
Task<http::Response> fetch_chats(const TelegramContext& ctx, http::Request& req);

}  // namespace kestrova::routes::telegram
