#pragma once

// A WebSocket as a relay sees it: every message kind, pings, pongs and the
// close included, passed on whole and one at a time. Both ends of a relay use
// it: the accepted browser socket and a client socket to a local service.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/websocket.hpp"

namespace kestrova::http {

struct RelayMessage {
    enum class Kind { text, binary, ping, pong, close };
    Kind kind = Kind::text;
    // The text or bytes, the ping or pong payload, or the close reason.
    std::string data;
    // A close with a status carries its code; a close without status has none.
    std::optional<std::uint16_t> close_code;
};

// The largest frame a relayed socket takes; its message limit is the stream's own.
inline constexpr std::size_t default_max_frame_bytes = 16 * 1024 * 1024;

// One receiver and one sender may use a socket at the same time, from
// coroutines on the socket's own (single-threaded) executor. The socket keeps
// answering pings and closes by itself; what it received is handed on as well.
class RelaySocket {
public:
    struct State;

    // Takes over an accepted socket: from now on only this reads it. A frame
    // over `max_frame_bytes` fails the connection like a message over the
    // stream's message limit.
    explicit RelaySocket(WebSocket& accepted, std::size_t max_frame_bytes = default_max_frame_bytes);
    explicit RelaySocket(std::shared_ptr<WebSocket::Impl> impl, std::size_t max_frame_bytes = default_max_frame_bytes);

    // The next message; nullopt once the connection has ended (its closing
    // handshake is complete, it failed, or it was dropped). A close received
    // is the last message. The next data message is read only after the
    // previous one was taken, so a slow taker holds back the peer.
    Task<std::optional<RelayMessage>> receive();
    // Writes and flushes one message; false when that failed, or once the
    // peer has sent its close. Sending a close waits for the peer's close in reply.
    Task<bool> send(const RelayMessage& message);
    // A close came from the peer: it is handed out as soon as its frame
    // arrived, before the connection's closing handshake is over.
    bool received_close() const;
    // Ends the connection without a close frame.
    void drop();

    // Sends an accepted socket a close frame without status and ends the
    // connection without waiting for the reply.
    static Task<void> close_at_once(WebSocket& accepted);

private:
    std::shared_ptr<State> state_;
};

}  // namespace kestrova::http
