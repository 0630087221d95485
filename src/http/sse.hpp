#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/response.hpp"

namespace kestrova::http {

struct SseEvent {
    std::optional<std::string> event;
    std::string data;  // split into one "data:" line per line
    std::optional<std::string> id;
};

// Sink of a server-sent event stream; `send` answers false once the client is gone.
class SseSink {
public:
    explicit SseSink(BodyWriter& writer) : writer_(writer) {}
    Task<bool> send(const SseEvent& ev);
    Task<bool> send_comment(std::string_view text);
    bool client_gone() const { return writer_.client_gone(); }

private:
    BodyWriter& writer_;
};

struct SseOptions {
    // A comment line is sent after this long without an event; unset: none.
    std::optional<std::chrono::milliseconds> keep_alive = std::chrono::seconds(15);
    std::string keep_alive_text;  // the comment's text; empty sends the bare ":" line
};

// An answer of content type text/event-stream produced by `produce`. The
// producer is cancelled when the client goes away or the server shuts down.
Response sse(std::function<Task<void>(SseSink&)> produce, SseOptions options = {});

std::string format_sse_event(const SseEvent& ev);

}  // namespace kestrova::http
