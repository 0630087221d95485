#pragma once

#include "http/loopback_websocket.hpp"
#include "http/websocket.hpp"
#include "port_forward/target.hpp"

namespace kestrova::routes::proxy {

// Relays an accepted browser WebSocket to ws://127.0.0.1:<port><path><query>
// until either side ends: every message kind in both directions, close codes
// as received. A target that cannot be reached is logged and the browser gets
// a close without status.
Task<void> proxy_websocket(http::WebSocket& browser, port_forward::Target target,
                           http::LoopbackWebSocketOptions options);

// Ends an accepted browser WebSocket whose target may not be reached as one
// whose port refused the connection.
Task<void> refuse_websocket(http::WebSocket& browser, port_forward::Target target);

}  // namespace kestrova::routes::proxy
