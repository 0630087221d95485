#pragma once

// A WebSocket client for services on 127.0.0.1, used by port forwarding.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "http/loopback_client.hpp"
#include "util/awaitable.hpp"

namespace kestrova::http {

class WebSocket;

// The largest frame a relayed socket takes.
inline constexpr std::size_t default_max_frame_bytes = 16 * 1024 * 1024;

struct LoopbackWebSocketOptions {
    // Connecting and the handshake together; also the wait for a close reply.
    std::chrono::milliseconds handshake_limit = std::chrono::seconds(10);
    std::size_t max_message_bytes = 64 * 1024 * 1024;
    std::size_t max_frame_bytes = default_max_frame_bytes;
    // Sent as the handshake's Origin when set.
    std::optional<std::string> origin;
};

// A client connection to a local service whose handshake is done; what it
// carries is relayed by relay_websocket (frame_relay.hpp).
class LoopbackWebSocket {
public:
    struct Impl;
    explicit LoopbackWebSocket(std::unique_ptr<Impl> impl);
    LoopbackWebSocket(LoopbackWebSocket&&) noexcept;
    LoopbackWebSocket& operator=(LoopbackWebSocket&&) noexcept;
    ~LoopbackWebSocket();

    const LoopbackWebSocketOptions& options() const;

private:
    friend Task<void> relay_websocket(WebSocket& browser, LoopbackWebSocket service);
    std::unique_ptr<Impl> impl_;
};

// Opens ws://127.0.0.1:<port><target> ("target" is the path and query, sent
// as given) on the calling coroutine's executor. The handshake asks for no
// subprotocol and no extension, and carries the forwarded field of
// loopback_client.hpp; an answer that names a subprotocol fails. The error's
// message is for the log.
Task<std::expected<LoopbackWebSocket, LoopbackError>> connect_loopback_websocket(std::uint16_t port, std::string target,
                                                                                 LoopbackWebSocketOptions options);

// The error of a connect to a port that refused it.
std::string refused_connection_error();

}  // namespace kestrova::http
