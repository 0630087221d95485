#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "http/listening_ports.hpp"
#include "http/router.hpp"

namespace kestrova::http {

struct ServerLimits {
    std::size_t header_bytes = 64 * 1024;
    // A request head (and an idle kept-alive connection) must arrive within this.
    std::chrono::milliseconds header_timeout = std::chrono::seconds(30);
    // Each read of a request body must make progress within this; a stalled
    // body ends its connection.
    std::chrono::milliseconds body_idle_timeout = std::chrono::seconds(30);
    // Once a body's reads have waited longer than the idle limit in all, the
    // body must keep arriving at this rate (every byte buys this much more
    // waiting), so a trickle cannot hold a connection for ever either. 0: no
    // minimum.
    std::uint32_t body_min_bytes_per_second = 500;
    // After answering a request whose body was not read, keep reading (and
    // dropping) the rest for at most this long and this much, so the client can
    // finish sending and read the answer instead of meeting a reset.
    std::chrono::milliseconds linger_timeout = std::chrono::seconds(5);
    std::size_t linger_bytes = 16 * 1024 * 1024;
    // At shutdown a WebSocket session gets the close frame and this long to
    // end; then it is cancelled.
    std::chrono::milliseconds websocket_grace = std::chrono::seconds(5);
};

// HTTP/1.1 server with keep-alive and protocol upgrades. One coroutine per
// connection: read a request head, hand the request to the application
// handler, write the answer, loop.
class Server {
public:
    // The port of each listener it serves goes into `listening_ports` when given.
    explicit Server(Handler app, ServerLimits limits = {}, std::shared_ptr<ListeningPorts> listening_ports = nullptr);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves on the listener until shutdown() and until every connection has
    // ended. Connections are handed round in turn to `connection_executors`
    // (at least one), each of which must run its handlers one at a time (a
    // single-threaded io_context), so a connection needs no strand.
    Task<void> serve(asio::ip::tcp::acceptor acceptor, std::vector<asio::any_io_executor> connection_executors);

    // Graceful shutdown, callable from any thread: stop accepting, let requests
    // in flight finish, close idle keep-alive connections, end event streams
    // and close WebSockets with 1001 (going away).
    void shutdown();

    std::size_t connection_count() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kestrova::http
