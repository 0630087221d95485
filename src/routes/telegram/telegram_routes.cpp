/*
 * Runs the bot checks: each handler reads its JSON body, passes the token and proxy to the
 * context's bot access and leaves the response to the shared answer functions.
 */
#include "routes/telegram/telegram_routes.hpp"

#include "http/json_body.hpp"
#include "record/api.hpp"
#include "routes/telegram/answers.hpp"
#include "telegram/bot_access.hpp"
#include "telegram/records.hpp"

namespace kestrova::routes::telegram {

Task<http::Response> test_token(const TelegramContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<kestrova::telegram::TestConnectionRequest>(req);
    if (!body) co_return std::move(body.error());
    auto me = co_await ctx.bots->get_me(std::move(body->botToken), std::move(body->proxyUrl));
    co_return test_result_answer(me);
}

Task<http::Response> fetch_chats(const TelegramContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<kestrova::telegram::FetchChatsRequest>(req);
    if (!body) co_return std::move(body.error());
    // An empty token ends here before the bot access is called, whereas test_token passes it on
    // and reports a failure inside its 200 result.
    if (body->botToken.empty()) co_return http::text(400, "Bot token is required");
    auto chats = co_await ctx.bots->fetch_chats(std::move(body->botToken), std::move(body->proxyUrl));
    co_return chats_answer(chats);
}

}  // namespace kestrova::routes::telegram
