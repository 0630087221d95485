/*
 * Sends a bot's Markdown replies and permission questions through the Bot API. A reply is turned
 * into HTML and split, and the pieces go out one after another, so they keep their order. The
 * permission helpers turn a tool call into title, action, question and button data, and
 * send_permission_request joins the last two into one message. A failed reply ends in the log,
 * while a failed question goes back to the caller.
 */
#include "telegram/messages.hpp"

#include "telegram/html.hpp"
#include "telegram/log.hpp"
#include "telegram/requests.hpp"
#include "util/utf8.hpp"

namespace kestrova::telegram {

namespace {

// Counts bytes of the dumped JSON, not characters.
constexpr std::size_t max_action_bytes = 200;

}  // namespace

Task<void> send_reply(const BotApi& bot, std::string text, std::int64_t chat_id) {
    for (std::string& piece : split_message(to_telegram_html(text))) {
        // The piece is copied here because the plain retry below still needs it.
        SendMessageRequest formatted{chat_id, piece, "HTML", std::nullopt};
        auto sent = co_await bot.call("sendMessage", formatted);
        if (sent) continue;
        log()->warn("[telegram-bridge] HTML send failed, retrying as plain text: " + sent.error().diagnostic());
        SendMessageRequest plain{chat_id, std::move(piece), std::nullopt, std::nullopt};
        auto retried = co_await bot.call("sendMessage", plain);
        if (!retried) log()->error("[telegram-bridge] plain text retry also failed: " + retried.error().diagnostic());
    }
}

std::string permission_title(const Json& tool_call) {
    if (!tool_call.is_object()) return "unknown tool";
    auto it = tool_call.find("title");
    // The name is tried when there is no title at all; a title that is not a string gives "unknown
    // tool" without looking at the name.
    if (it == tool_call.end()) it = tool_call.find("name");
    if (it == tool_call.end() || !it->is_string()) return "unknown tool";
    return it->get<std::string>();
}

std::string permission_action(const Json& tool_call) {
    if (!tool_call.is_object()) return "no details";
    auto it = tool_call.find("input");
    if (it == tool_call.end()) return "no details";
    // Compact output on one line; the replace handler keeps invalid UTF-8 in the input from
    // throwing.
    std::string text = it->dump(-1, ' ', false, Json::error_handler_t::replace);
    // Cuts at a character start: with a three-byte character at bytes 199 to 201, the text is cut
    // to 199 bytes.
    if (text.size() > max_action_bytes) text.resize(utf8::char_start_at_or_before(text, max_action_bytes));
    return text;
}

std::string permission_question(std::string_view title, std::string_view action) {
    return "Permission request\n\nTool: " + std::string(title) + "\nAction: " + std::string(action) +
           "\n\nAllow or deny?";
}

std::string permission_button_data(std::string_view request_id, bool allow) {
    return "perm:" + std::string(request_id) + (allow ? ":allow" : ":deny");
}

Task<std::expected<void, BotApiError>> send_permission_request(const BotApi& bot, std::int64_t chat_id,
                                                               std::string request_id, std::string title,
                                                               std::string action) {
    // One row holding two buttons.
    InlineKeyboardMarkup buttons{{{
        InlineKeyboardButton{"Allow", permission_button_data(request_id, true)},
        InlineKeyboardButton{"Deny", permission_button_data(request_id, false)},
    }}};
    SendMessageRequest params{chat_id, permission_question(title, action), std::nullopt, std::move(buttons)};
    auto sent = co_await bot.call("sendMessage", params);
    // The call's own error kind is dropped here; its diagnostic text is kept.
    if (!sent) co_return std::unexpected(BotApiError{BotApiError::Kind::permission_send, 0, sent.error().diagnostic()});
    co_return std::expected<void, BotApiError>();
}

}  // namespace kestrova::telegram
