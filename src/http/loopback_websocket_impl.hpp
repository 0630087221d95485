#pragma once

// Internal: the socket behind http::LoopbackWebSocket. Included only by the HTTP layer's sources.
#include <boost/asio/ip/tcp.hpp>

#include "http/loopback_websocket.hpp"

namespace kestrova::http {

struct LoopbackWebSocket::Impl {
    Impl(asio::ip::tcp::socket socket, LoopbackWebSocketOptions options)
        : socket(std::move(socket)), options(std::move(options)) {}
    asio::ip::tcp::socket socket;
    LoopbackWebSocketOptions options;
    // Frames that came with the handshake's answer.
    std::string pending;
};

}  // namespace kestrova::http
