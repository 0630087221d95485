#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "http/router.hpp"
#include "web_client/asset.hpp"

namespace kestrova::web_client {

// Answers the embedded web client: GET and HEAD on "/" and on every asset route;
// every other path, whatever the method, gets index.html with 200 so that the
// client's own navigation works. Compressed assets are decoded once here and
// come with their gzip form; answers only point at those bytes. Wrapped in
// `no_cache_middleware`.
http::Handler handler();
// The same over a given table, which must outlive the handler.
http::Handler handler(std::span<const EmbeddedAsset> table);

// Keeps the service worker script from being cached: "/sw.js" answers get
// Cache-Control "no-cache, no-store, must-revalidate".
Task<http::Response> no_cache_middleware(http::Request& req, const http::Handler& next);

// Whether an Accept-Encoding value accepts `coding` ("br", "gzip"). Weights
// only matter when zero; "*" accepts anything.
bool accepts_encoding(std::optional<std::string_view> accept_encoding, std::string_view coding);

}  // namespace kestrova::web_client
