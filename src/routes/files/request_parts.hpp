#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

// Reading the parts of a files request: query keys and the small JSON bodies,
// with the framework's standard rejection texts.
namespace kestrova::routes::files {

// The decoded value of a query key (form decoding: "+" is a space); 400
// "Failed to deserialize query string: ..." when the key is given twice.
std::expected<std::optional<std::string>, http::Response> query_value(const http::Request& req, std::string_view key);

// A JSON body with two required string keys, as an object (unknown keys
// skipped) or as a two-element array in key order.
Task<std::expected<std::pair<std::string, std::string>, http::Response>> json_two_texts(http::Request& req,
                                                                                         std::string first,
                                                                                         std::string second);

// A JSON body with a required string key and a required boolean key.
Task<std::expected<std::pair<std::string, bool>, http::Response>> json_text_and_flag(http::Request& req,
                                                                                      std::string text_key,
                                                                                      std::string flag_key);

}  // namespace kestrova::routes::files
