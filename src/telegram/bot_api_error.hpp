#pragma once

#include <cstdint>
#include <string>

namespace kestrova::telegram {

// The one error of the Telegram area: a failed Bot API call, or a step of ours
// around one. An API error is an answer whose "ok" is false; every other kind
// is the client's own. No text of it holds the bot token.
struct BotApiError {
    enum class Kind { api, network, http_status, decode, cancelled, invalid_proxy, polled_bot, permission_send };
    Kind kind = Kind::network;
    std::int64_t code = 0;  // the API's error_code, or the HTTP status
    // The API's description, or the client's reason; for invalid_proxy
    // "'<proxy text>': <reason>", for permission_send the failed call's diagnostic.
    std::string text;

    // The kind with its fields, as log lines and error answers show it.
    std::string diagnostic() const;
    // The API's description as it stands; for the other kinds the diagnostic.
    std::string message() const;
};

}  // namespace kestrova::telegram
