#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace kestrova::jsonrpc {

using Json = nlohmann::ordered_json;

// A JSON-RPC error object. Errors that this side answers carry no data.
struct Error {
    int code = 0;
    std::string message;
    std::optional<Json> data;

    static Error parse_error() { return {-32700, "Parse error", std::nullopt}; }
    static Error invalid_request() { return {-32600, "Invalid Request", std::nullopt}; }
    static Error method_not_found() { return {-32601, "Method not found", std::nullopt}; }
    static Error invalid_params() { return {-32602, "Invalid params", std::nullopt}; }
    static Error internal_error() { return {-32603, "Internal error", std::nullopt}; }
    // What a call answers when the peer went away before replying.
    static Error connection_closed() { return {-32000, "Connection closed", std::nullopt}; }

    Json to_json() const;
    // The message (or the code when it is empty), then ": " and the data as
    // JSON indented by two spaces when there is data.
    std::string display() const;

    friend bool operator==(const Error&, const Error&) = default;
};

// An incoming message, classified.
struct IncomingRequest {
    Json id;
    std::string method;
    Json params;  // null when absent
};
struct IncomingNotification {
    std::string method;
    Json params;
};
struct IncomingResponse {
    Json id;
    std::optional<Json> result;
    std::optional<Error> error;
};
// A message that is not JSON-RPC; `id` is the request's id when it had a usable
// one. A broken response is not answered (`reply` false): answering could loop.
struct MalformedMessage {
    Error error;
    Json id;  // null when unknown
    bool reply = true;
};

using Incoming = std::variant<IncomingRequest, IncomingNotification, IncomingResponse, MalformedMessage>;

// Nesting deeper than this is refused before parsing.
inline constexpr std::size_t max_depth = 128;

// Parses one line of the newline-delimited stream.
Incoming parse_message(std::string_view line);

std::string encode_request(const Json& id, std::string_view method, const Json& params);
std::string encode_notification(std::string_view method, const Json& params);
std::string encode_result(const Json& id, const Json& result);
std::string encode_error(const Json& id, const Error& error);

}  // namespace kestrova::jsonrpc
