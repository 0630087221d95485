#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "record/api.hpp"
#include "telegram/bot_api_error.hpp"
#include "telegram/http_client.hpp"
#include "util/awaitable.hpp"
#include "util/cancellation_token.hpp"

namespace kestrova::telegram {

using Json = nlohmann::ordered_json;

// The Bot API's public endpoint; tests point the client at a loopback server.
inline constexpr std::string_view public_api_base = "https://api.telegram.org";

template <class T>
using BotApiResult = std::expected<T, BotApiError>;

// One bot: its token over one HTTP client. Each call runs on the blocking pool.
class BotApi {
public:
    BotApi(std::string api_base, std::string token, HttpClient client);

    // Calls `method` with `params` (a record of telegram/requests.hpp, or a
    // JSON object) and answers its "result". A cancelled `cancel` drops the
    // call at once; its transfer ends soon after.
    template <class Params>
    Task<BotApiResult<Json>> call(std::string method, const Params& params,
                                  std::optional<util::CancellationToken> cancel = std::nullopt) const {
        return post(std::move(method), record::to_json_text(params), std::move(cancel));
    }

    // Every occurrence of the token in `text` masked.
    std::string mask(std::string_view text) const;

private:
    Task<BotApiResult<Json>> post(std::string method, std::string body,
                                  std::optional<util::CancellationToken> cancel) const;

    std::string api_base_;
    std::string token_;
    HttpClient client_;
};

}  // namespace kestrova::telegram
