#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http/headers.hpp"
#include "util/awaitable.hpp"

namespace kestrova::http {

class WebSocket;

// Sink of a streamed answer. `write` answers false once the client is gone;
// the producer should then return. The producer is also cancelled (terminal
// cancellation) when the client goes away or the server shuts down.
class BodyWriter {
public:
    virtual ~BodyWriter() = default;
    virtual Task<bool> write(std::string_view bytes) = 0;
    virtual bool client_gone() const = 0;
    // The body cannot be completed (its source broke off): once the producer
    // returns, the answer is cut off and its connection closed, so the client
    // sees it end unfinished. A producer that throws is taken the same way.
    virtual void cut() = 0;
};

// Bytes that live as long as the process (the embedded web client).
struct StaticBody {
    std::string_view bytes;
};

// An answer produced piece by piece: sent with Content-Length when known,
// else chunked.
struct StreamBody {
    std::optional<std::uint64_t> length;
    std::function<Task<void>(BodyWriter&)> produce;
    // When set, the answer must have been written by the time it answers, or
    // it is cut off: a client that stops reading cannot hold what the producer
    // holds. The time may move later meanwhile; it is asked again once the
    // time it gave has come.
    std::function<std::chrono::steady_clock::time_point()> deadline;
    // The producer goes on reading the request's body (an upload passed on
    // while its answer comes back): the body stays readable until the answer
    // is written, and the client is watched only once the body has been read
    // whole, as until then a read of the body sees it go.
    bool reads_request_body = false;
};

// The largest client message of a WebSocket whose route sets no limit of its own.
inline constexpr std::size_t default_max_message_bytes = 1024 * 1024;

// Switch to the WebSocket protocol; the session runs on the connection.
struct WebSocketBody {
    std::function<Task<void>(WebSocket&)> session;
    std::size_t max_message_bytes = default_max_message_bytes;
};

using Body = std::variant<std::string, StaticBody, StreamBody, WebSocketBody>;

struct Response {
    unsigned status = 200;
    Headers headers;
    Body body;

    std::string_view body_text() const;  // in-memory bodies only; empty for streams
};

// Plain-text answer (text/plain; charset=utf-8).
Response text(unsigned status, std::string body);
// Status only, empty body.
Response empty(unsigned status);
// A JSON text that is already serialised.
Response json_text(unsigned status, std::string json);
// {"error": message}
Response error(unsigned status, std::string_view message);
// {"success": true}
Response success();

// {"ok": true}
Response ok();

// JSON string literal of `s` (quotes included), escaped as a JSON writer does.
std::string json_quote(std::string_view s);
// The same, appended to `out`.
void append_json_quoted(std::string& out, std::string_view s);
// The length of json_quote(s), found without writing it.
std::size_t json_quoted_size(std::string_view s);

}  // namespace kestrova::http
