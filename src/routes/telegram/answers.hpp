#pragma once

#include <expected>
#include <string>
#include <vector>

#include "http/response.hpp"
#include "telegram/bot_api_error.hpp"
#include "telegram/records.hpp"

// The answers that the bot checks share with the claw pages' checks.
namespace kestrova::routes::telegram {

// 200 with the test result: the bot's name, or the failure's message as "error".
http::Response test_result_answer(const std::expected<std::string, kestrova::telegram::BotApiError>& me);
// 200 with the chats, or 502 with the failure's message.
http::Response chats_answer(
    const std::expected<std::vector<kestrova::telegram::TelegramChatInfo>, kestrova::telegram::BotApiError>& chats);

}  // namespace kestrova::routes::telegram
