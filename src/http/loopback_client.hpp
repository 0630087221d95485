#pragma once

// An HTTP/1.1 client for services on 127.0.0.1, used by port forwarding. The
// request's body and the answer's body are passed on as they come, so a long
// one is never held in memory. A body longer than the request's first write
// is written while the answer is read: a service that answers as it reads (an
// echo) would otherwise wait for its answer to be read while this side waited
// for the service to read.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/execution_context.hpp>

#include "http/headers.hpp"
#include "http/held_body.hpp"
#include "http/request.hpp"
#include "util/awaitable.hpp"

namespace kestrova::http {

// Every request the loopback clients send carries this field (value "1"), so
// that one arriving here through port forwarding is known and never
// forwarded again, however many hops it took.
inline constexpr std::string_view forwarded_field = "x-kestrova-forwarded";

struct LoopbackRequest {
    std::uint16_t port = 0;
    std::string method;
    std::string target;  // path and query, sent as given
    // Sent as given; Host is set to the target's, the forwarded field added,
    // and a body's framing (its Content-Length) is the client's own.
    Headers headers;
    // A body held whole, in memory or in its file: it can be sent again.
    std::shared_ptr<const HeldBody> body;
    // Or a body read while the request is sent, of the length it declares.
    // Its first block is read before connecting and kept, so the request can
    // be sent again while nothing more of it was read.
    std::shared_ptr<BodySource> body_stream;
};

struct LoopbackLimits {
    // From connecting to the end of the answer's body; time spent waiting for
    // the blocks of a streamed request body does not count.
    std::chrono::milliseconds total = std::chrono::seconds(15);
    std::chrono::milliseconds connect = std::chrono::seconds(10);
    int max_redirects = 10;
    // A kept-alive connection idle this long is closed: sooner than the 5 s
    // after which Node closes one, so that mostly this side lets go first.
    std::chrono::milliseconds idle = std::chrono::seconds(4);
    // The idle connections one I/O context keeps, all ports together; past
    // it the longest idle is closed.
    std::size_t max_idle = 32;
};

struct LoopbackError {
    bool connect_failed = false;  // nothing listens, or the connection could not be set up
    std::string message;
    bool body_failed = false;  // the request's own body could not be read; `message` says why
};

struct LoopbackHead {
    unsigned status = 0;
    Headers headers;  // names in lower case, in the target's order
};

// The failure of a request whose connection could not be set up: "error
// sending request for url (http://127.0.0.1:<port><target>)".
LoopbackError connect_failure(std::uint16_t port, std::string_view target);

// One exchange. Redirects to the same 127.0.0.1 port are followed, but for
// one that would send again a body that was streamed; any other redirect is
// the answer. Interim answers (1xx but 101) are read past. A request that
// fails on a kept-alive connection before any of its answer came goes once
// more on a new connection when nothing of it was written, or when it is safe
// to repeat (GET, HEAD, OPTIONS, TRACE, or an Idempotency-Key field) and its
// body is still held: a service that read a POST and then closed may have
// acted on it. A connection goes back to the pool only once its request was
// sent and its answer read, both to the end; once the answer has ended, a
// body still being sent is cut off.
class LoopbackExchange {
public:
    static Task<std::expected<std::unique_ptr<LoopbackExchange>, LoopbackError>> start(LoopbackRequest request,
                                                                                       LoopbackLimits limits);
    ~LoopbackExchange();

    const LoopbackHead& head() const { return head_; }
    // For a caller that passes the headers on without copying them.
    LoopbackHead& head() { return head_; }
    // When the exchange's time is up: a caller that passes the body on is
    // held to it too. It moves later while a streamed request body keeps the
    // exchange waiting.
    std::chrono::steady_clock::time_point deadline() const;
    // The request's body is still being written.
    bool sending() const;
    // Appends the next body bytes to `out`; 0 once the body is complete. An
    // error when the body breaks off or the total time has passed; the
    // connection is closed then.
    Task<std::expected<std::size_t, LoopbackError>> read_some(std::string& out);
    // The whole body when it came in with the head, taken without waiting;
    // nullopt while more is to come (read it with read_some then).
    std::optional<std::string> take_body_if_complete();

    struct Connection;

private:
    LoopbackExchange(std::shared_ptr<Connection> connection, LoopbackHead head);
    // The answer has been read whole: a kept-alive connection with nothing
    // more in it serves the next request.
    void finish();
    std::shared_ptr<Connection> connection_;
    LoopbackHead head_;
    std::chrono::steady_clock::time_point deadline_;  // once the connection is let go
};

// Closes the kept-alive connections that `context` holds idle; call it on
// the context's own thread. A context that is to run out of work (a test's,
// one drained at shutdown) need not wait for their idle time to pass.
void close_idle_connections(asio::execution_context& context);

// The target of a Location that stays on 127.0.0.1:`port` ("/x", or an
// absolute http URL of that host and port); empty otherwise.
std::string same_port_redirect(std::string_view location, std::uint16_t port);

}  // namespace kestrova::http
