/*
 * Turns the outcome of a Bot API call into an HTTP response, as a JSON record or, for a failed
 * chat fetch, as plain text.
 */
#include "routes/telegram/answers.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(std::vector<kestrova::telegram::TelegramChatInfo>)

namespace kestrova::routes::telegram {

http::Response test_result_answer(const std::expected<std::string, kestrova::telegram::BotApiError>& me) {
    kestrova::telegram::TelegramTestResult result;
    // ok tells which field is filled: botUsername on success, error on failure; the other keeps
    // its default.
    result.ok = me.has_value();
    if (me)
        result.botUsername = *me;
    else
        result.error = me.error().message();
    return http::json_text(200, record::to_json_text(result));
}

http::Response chats_answer(
    const std::expected<std::vector<kestrova::telegram::TelegramChatInfo>, kestrova::telegram::BotApiError>& chats) {
    if (!chats) return http::text(502, chats.error().message());
    return http::json_text(200, record::to_json_text(*chats));
}

}  // namespace kestrova::routes::telegram
