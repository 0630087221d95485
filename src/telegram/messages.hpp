#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "telegram/bot_api.hpp"

namespace kestrova::telegram {

// Sends `text` (Markdown) to the chat as Telegram HTML, piece by piece; a piece
// the API refuses goes again without formatting. Failures are logged only.
Task<void> send_reply(const BotApi& bot, std::string text, std::int64_t chat_id);

// The tool name and action shown in a permission question.
std::string permission_title(const Json& tool_call);
std::string permission_action(const Json& tool_call);
std::string permission_question(std::string_view title, std::string_view action);
// "perm:<request id>:allow" and "perm:<request id>:deny".
std::string permission_button_data(std::string_view request_id, bool allow);

// Posts the question with its Allow and Deny buttons; a failed call is permission_send.
Task<std::expected<void, BotApiError>> send_permission_request(const BotApi& bot, std::int64_t chat_id,
                                                               std::string request_id, std::string title,
                                                               std::string action);

}  // namespace kestrova::telegram
