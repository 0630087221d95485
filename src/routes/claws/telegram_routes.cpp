/*
 * Answers the Telegram checks: two handlers take a draft token from the request body, the third
 * takes the token saved for a claw. All pass the token and an optional proxy to the shared
 * Telegram access and turn its result into the answer.
 */
#include "routes/claws/telegram_routes.hpp"

#include "http/json_body.hpp"
#include "routes/telegram/answers.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "telegram/bot_access.hpp"
#include "telegram/records.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::routes::claws {

namespace {

using kestrova::telegram::TelegramDraftRequest;

// Both draft handlers must call this before dereferencing botToken; an absent or blank token
// fails.
bool names_a_token(const TelegramDraftRequest& draft) {
    return draft.botToken && !text::trim_white_space(*draft.botToken).empty();
}

}  // namespace

Task<http::Response> operations_telegram_test(const ClawsContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<TelegramDraftRequest>(req);
    if (!body) co_return std::move(body.error());
    if (!names_a_token(*body)) co_return http::text(400, "botToken is required");
    // Trimming served only the check, so the token goes on exactly as it was sent.
    auto me = co_await ctx.telegram->get_me(std::move(*body->botToken), std::move(body->proxyUrl));
    co_return telegram::test_result_answer(me);
}

Task<http::Response> operations_telegram_chats(const ClawsContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<TelegramDraftRequest>(req);
    if (!body) co_return std::move(body.error());
    if (!names_a_token(*body)) co_return http::text(400, "botToken is required");
    auto chats = co_await ctx.telegram->fetch_chats(std::move(*body->botToken), std::move(body->proxyUrl));
    co_return telegram::chats_answer(chats);
}

Task<http::Response> test_claw_telegram(const ClawsContext& ctx, http::Request& req) {
    std::string id(req.param("id").value_or(""));
    std::optional<std::string> token;
    std::optional<std::string> proxy_url;
    {
        // The settings are held only within this block. Token and proxy are copied out because the
        // found claw belongs to doc, and the Telegram call below then runs without keeping the
        // settings locked.
        auto doc = co_await ctx.settings->read();
        if (!doc) co_return http::text(500, "settings lock cancelled");
        auto claw = std::find_if(doc->claws.begin(), doc->claws.end(), [&](const auto& c) { return c.id == id; });
        if (claw == doc->claws.end()) co_return http::text(404, "Claw not found");
        token = claw->telegramBotToken;
        proxy_url = claw->telegramProxyUrl;
    }
    // Reached only for a known claw, so 400 means no token and 404 means no claw.
    if (!token || token->empty()) co_return http::text(400, "No telegram bot token configured for this claw");
    auto me = co_await ctx.telegram->get_me(std::move(*token), std::move(proxy_url));
    co_return telegram::test_result_answer(me);
}

}  // namespace kestrova::routes::claws
