/*
 * Maps the two bot checks to POST routes; both handlers read a JSON body and share one context.
 */
#include "routes/telegram/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::telegram {

void add_telegram_routes(http::Router& r, std::shared_ptr<const TelegramContext> ctx) {
    r.route("/api/telegram/test-token").post(with_context(ctx, test_token));
    r.route("/api/telegram/chats").post(with_context(ctx, fetch_chats));
}

}  // namespace kestrova::routes::telegram
