#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "telegram/bot_api_error.hpp"

namespace kestrova::telegram {

// How the requests of one bot go out: a total time limit and an optional
// proxy through which all of them pass.
struct HttpClient {
    std::chrono::seconds timeout{10};
    // The proxy as libcurl takes it; none: libcurl's own choice from the environment.
    std::optional<std::string> proxy;
};

// The proxy text is made into a proxy URL: without a scheme it names an HTTP
// proxy, SOCKS proxies without a port use 1080. A text that does not read is
// invalid_proxy: "Invalid proxy URL '<text>': <reason>".
std::expected<HttpClient, BotApiError> build_client(const std::optional<std::string>& proxy_url,
                                                    std::uint32_t timeout_seconds);

}  // namespace kestrova::telegram
