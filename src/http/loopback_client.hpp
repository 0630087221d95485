#pragma once

// An HTTP/1.1 client for services on 127.0.0.1, used by port forwarding. The
// answer's body is read piece by piece, so a long stream is never held whole.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "http/headers.hpp"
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
    Headers headers;     // sent as given; Host is set to the target's, and the forwarded field added
    std::string body;
};

struct LoopbackLimits {
    // From connecting to the end of the body.
    std::chrono::milliseconds total = std::chrono::seconds(15);
    std::chrono::milliseconds connect = std::chrono::seconds(10);
    int max_redirects = 10;
};

struct LoopbackError {
    bool connect_failed = false;  // nothing listens, or the connection could not be set up
    std::string message;
};

struct LoopbackHead {
    unsigned status = 0;
    Headers headers;  // names in lower case, in the target's order
};

// The failure of a request whose connection could not be set up: "error
// sending request for url (http://127.0.0.1:<port><target>)".
LoopbackError connect_failure(std::uint16_t port, std::string_view target);

// One exchange. Redirects to the same 127.0.0.1 port are followed; any other
// redirect is the answer. Interim answers (1xx but 101) are read past. A
// connection goes back to the pool only once its answer was read to the end.
class LoopbackExchange {
public:
    static Task<std::expected<std::unique_ptr<LoopbackExchange>, LoopbackError>> start(LoopbackRequest request,
                                                                                       LoopbackLimits limits);
    ~LoopbackExchange();

    const LoopbackHead& head() const { return head_; }
    // For a caller that passes the headers on without copying them.
    LoopbackHead& head() { return head_; }
    // Appends the next body bytes to `out`; 0 once the body is complete. An
    // error when the body breaks off or the total time has passed; the
    // connection is closed then.
    Task<std::expected<std::size_t, LoopbackError>> read_some(std::string& out);
    // The whole body when it came in with the head, taken without waiting;
    // nullopt while more is to come (read it with read_some then).
    std::optional<std::string> take_body_if_complete();

    struct Connection;

private:
    LoopbackExchange(std::unique_ptr<Connection> connection, LoopbackHead head);
    // The answer has been read whole: a kept-alive connection with nothing
    // more in it serves the next request.
    void finish();
    std::unique_ptr<Connection> connection_;
    LoopbackHead head_;
};

// The target of a Location that stays on 127.0.0.1:`port` ("/x", or an
// absolute http URL of that host and port); empty otherwise.
std::string same_port_redirect(std::string_view location, std::uint16_t port);

}  // namespace kestrova::http
