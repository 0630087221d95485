#pragma once

// Internal: the Beast stream behind http::WebSocket. Included only by the HTTP layer's sources.
#include <cstdint>
#include <functional>
#include <string>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include "http/strand_lock.hpp"
#include "http/websocket.hpp"

namespace kestrova::http {

struct WebSocket::Impl {
    // A message leaves as one frame, written with one call, rather than in pieces of the write buffer's size.
    explicit Impl(boost::beast::tcp_stream&& s) : ws(std::move(s)) { ws.auto_fragment(false); }
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
    detail::StrandLock write_lock;
    bool dropped = false;  // ended without a close frame
    // Set while a relay passes the socket's frames: a close goes out through
    // the relay, between two frames.
    std::function<Task<void>(std::uint16_t code, std::string reason)> relayed_close;
};

}  // namespace kestrova::http
