#pragma once

// The WebSocket relay of port forwarding: an accepted browser socket and a
// client socket to a local service pass each other's frames.

#include "http/loopback_websocket.hpp"
#include "http/websocket.hpp"
#include "util/awaitable.hpp"

namespace kestrova::http {

// Passes each side's frames to the other as they came (masks, fragments,
// pings and pongs included), checked as an endpoint checks them, until the
// relay ends:
// - a close one side sends goes on to the other, and is answered at once with
//   its code; nothing more is sent to a side that sent its close. The relay
//   ends once both closing handshakes are over, or the service's handshake
//   limit after the first close the relay sent that awaits a reply;
// - a side that breaks the protocol, sends a frame over the service's frame
//   limit or a message over its own limit (the accepted socket's, the
//   service's) is sent the close an endpoint would send, and the relay ends;
// - when either connection ends, so does the relay.
// The relay drops both connections when it ends, without a close frame.
// Closing `browser` meanwhile (at shutdown) sends its close between two frames.
Task<void> relay_websocket(WebSocket& browser, LoopbackWebSocket service);

// Sends an accepted socket a close frame without status and ends the
// connection without waiting for the reply.
Task<void> close_at_once(WebSocket& accepted);

}  // namespace kestrova::http
