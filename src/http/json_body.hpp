#pragma once

// JSON request bodies read into records (record/api.hpp), with the standard
// rejections as plain-text answers:
//   415 "Expected request with `Content-Type: application/json`"
//   400 "Failed to parse the request body as JSON: <path>: <message>"   (syntax)
//   422 "Failed to deserialize the JSON body into the target type: <path>: <message>"   (content)
// plus the body reader's own 413/400 answers.

#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "http/body.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "record/api.hpp"
#include "util/awaitable.hpp"

namespace kestrova::http {

// application/json, or any application/<name>+json; parameters are allowed.
bool is_json_content_type(std::string_view value);

Response json_content_type_rejection();
Response json_body_rejection(const record::ReadError& error);

// The text-to-record step of json_body, without the request.
template <class T>
std::expected<T, Response> parse_json_body(std::optional<std::string_view> content_type, std::string_view text) {
    if (!content_type || !is_json_content_type(*content_type)) return std::unexpected(json_content_type_rejection());
    auto value = record::from_text<T>(text);
    if (!value) return std::unexpected(json_body_rejection(value.error()));
    return std::move(*value);
}

template <class T>
Task<std::expected<T, Response>> json_body(Request& req) {
    auto content_type = req.header("content-type");
    if (!content_type || !is_json_content_type(*content_type)) co_return std::unexpected(json_content_type_rejection());
    auto text = co_await read_body(req);
    if (!text) co_return std::unexpected(std::move(text.error()));
    co_return parse_json_body<T>(content_type, *text);
}

// For routes whose body may be left out: a request without a Content-Type
// header has no body record; any other request reads as json_body does.
template <class T>
Task<std::expected<std::optional<T>, Response>> optional_json_body(Request& req) {
    if (!req.header("content-type")) co_return std::optional<T>{};
    auto value = co_await json_body<T>(req);
    if (!value) co_return std::unexpected(std::move(value.error()));
    co_return std::optional<T>{std::move(*value)};
}

}  // namespace kestrova::http
