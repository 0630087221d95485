#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"

namespace kestrova::http {

class LoopbackWebSocket;

struct WsMessage {
    enum class Kind { text, binary, ping, pong } kind = Kind::text;
    std::string data;
};

struct WsClose {
    std::uint16_t code = 1005;  // no status received
    std::string reason;
};

// One accepted WebSocket. Reading and writing may happen from two coroutines at
// once; writes are sent in the order they were asked for.
class WebSocket {
public:
    struct Impl;
    explicit WebSocket(std::shared_ptr<Impl> impl);
    ~WebSocket();

    // The next message (Ping and Pong included); the close or failure that ended the socket otherwise.
    Task<std::expected<WsMessage, WsClose>> read();
    Task<bool> send_text(std::string_view text);
    // Several text messages in order, written as one burst: the socket is
    // corked meanwhile, so many small messages leave in few segments.
    Task<bool> send_texts(std::span<const std::string> texts);
    Task<bool> send_binary(std::string_view bytes);
    Task<bool> ping(std::string_view payload = {});
    Task<void> close(std::uint16_t code = 1000, std::string_view reason = {});
    // Ends the connection without a close frame; nothing is sent afterwards.
    void drop();
    bool is_open() const;

private:
    friend Task<void> relay_websocket(WebSocket& browser, LoopbackWebSocket service);
    friend Task<void> close_at_once(WebSocket& accepted);
    std::shared_ptr<Impl> impl_;
};

// Checks that the request asks for a WebSocket and answers the switch; the
// session runs once the handshake is done. A request that is not an upgrade
// gets the framework's rejection (400/405/426 with a plain-text reason). A
// client message over `max_message_bytes` closes the socket with 1009.
Response websocket_upgrade(const Request& req, std::function<Task<void>(WebSocket&)> session,
                           std::size_t max_message_bytes = default_max_message_bytes);

}  // namespace kestrova::http
