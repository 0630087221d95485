/*
 * Turns a BotApiError into text for logs and users, with diagnostic choosing a form by kind and
 * message falling back to it for all but API errors.
 */
#include "telegram/bot_api_error.hpp"

#include "util/debug_text.hpp"

namespace kestrova::telegram {

std::string BotApiError::diagnostic() const {
    switch (kind) {
    case Kind::api:
        return "Api { error_code: " + std::to_string(code) + ", description: " + util::debug_quoted(text) + " }";
    case Kind::network: return "Network(" + util::debug_quoted(text) + ")";
    case Kind::http_status:
        return "HttpStatus { status: " + std::to_string(code) + ", body: " + util::debug_quoted(text) + " }";
    case Kind::decode: return "Decode(" + util::debug_quoted(text) + ")";
    case Kind::cancelled: return "Cancelled";
    // The text already carries the quoted proxy and the reason, so it is not quoted again.
    case Kind::invalid_proxy: return "Invalid proxy URL " + text;
    case Kind::polled_bot:
        return "A running claw polls this bot; its chats cannot be listed without taking the claw's messages";
    case Kind::permission_send: return "Failed to send permission message: " + text;
    }
    // Reached only if kind holds a value outside the enumerators.
    return text;
}

std::string BotApiError::message() const { return kind == Kind::api ? text : diagnostic(); }

}  // namespace kestrova::telegram
