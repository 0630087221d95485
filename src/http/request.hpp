#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/headers.hpp"
#include "util/awaitable.hpp"

namespace kestrova::http {

struct Peer {
    std::string address;  // textual IP address
    std::uint16_t port = 0;
    bool loopback = false;
};

// How much of a request body the body readers accept. Routes set their own
// limit; every other route reads under the default.
struct BodyLimit {
    static constexpr std::size_t default_bytes = 2'097'152;
    bool unlimited = false;
    std::size_t bytes = default_bytes;

    static BodyLimit none() { return {true, 0}; }
    static BodyLimit of(std::size_t n) { return {false, n}; }
};

// Why a body could not be read: the status of the answer and the reason.
struct BodyReadError {
    unsigned status = 400;
    std::string reason;
};

// Where the body bytes come from: the connection's socket, or a string in tests.
struct BodySource {
    std::optional<std::uint64_t> content_length;
    // Appends at most `max` bytes to `out`; answers the count, 0 at the end of the body.
    std::function<Task<std::expected<std::size_t, BodyReadError>>(std::string& out, std::size_t max)> read;
};

namespace detail {
struct Upgrade;  // the server's hold on a connection that may switch to WebSocket
}

struct Request {
    std::string method;  // as sent, e.g. "GET"
    std::string target;  // request target as sent
    std::string path;    // path component, still percent-encoded
    std::string query;   // query component without "?", still percent-encoded
    Headers headers;
    Peer peer;
    std::vector<std::pair<std::string, std::string>> params;  // decoded path parameters
    BodyLimit body_limit;
    std::shared_ptr<BodySource> body;  // null when the request has no body
    std::shared_ptr<detail::Upgrade> upgrade;
    // Completes when the client has closed the connection or the server is
    // shutting down, so that a route doing long work can end it early (race it
    // with the work). Meaningful once the body has been read; unset in
    // requests built without a connection (see until_abandoned).
    std::function<Task<void>()> abandoned;

    std::optional<std::string_view> header(std::string_view name) const { return headers.get(name); }
    std::optional<std::string_view> param(std::string_view name) const;

    // A request as tests build it: method, target ("/path?query") and an optional body.
    static Request make(std::string method, std::string target, std::optional<std::string> body = std::nullopt);
};

// The request's `abandoned` wait; one that never completes when it is unset.
Task<void> until_abandoned(const Request& req);

}  // namespace kestrova::http
