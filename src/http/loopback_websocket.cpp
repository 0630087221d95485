#include "http/loopback_websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/loopback_client.hpp"
#include "http/websocket_impl.hpp"
#include "util/use_tuple.hpp"

namespace kestrova::http {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {
using util::use_tuple;

LoopbackError connect_failure(const boost::system::error_code& ec) {
    if (ec == beast::error::timeout) return {true, "connection timed out"};
    return {true, "connection failed: " + ec.message()};
}

LoopbackError handshake_failure(const websocket::response_type& answer, const boost::system::error_code& ec) {
    if (ec == beast::error::timeout) return {false, "connection or handshake timed out"};
    if (ec == websocket::error::upgrade_declined)
        return {false,
                "handshake refused: HTTP " + std::to_string(answer.result_int()) + " " + std::string(answer.reason())};
    return {false, "handshake failed: " + ec.message()};
}
}  // namespace

Task<std::expected<RelaySocket, LoopbackError>> connect_loopback_websocket(std::uint16_t port, std::string target,
                                                                           LoopbackWebSocketOptions options) {
    auto executor = co_await asio::this_coro::executor;
    auto impl = std::make_shared<WebSocket::Impl>(beast::tcp_stream(executor));
    auto& tcp = beast::get_lowest_layer(impl->ws);
    // The stream's own limit covers the connect and every read and write of the handshake.
    tcp.expires_after(options.handshake_limit);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    auto [connect_error] = co_await tcp.async_connect(endpoint, use_tuple);
    if (connect_error) co_return std::unexpected(connect_failure(connect_error));
    // A client masks a message into several writes; with Nagle's algorithm the
    // last one would wait for the service's delayed acknowledgement.
    boost::system::error_code ignored;
    tcp.socket().set_option(asio::ip::tcp::no_delay(true), ignored);

    impl->ws.set_option(websocket::stream_base::decorator([origin = options.origin](websocket::request_type& req) {
        if (origin) req.set(beast::http::field::origin, *origin);
        req.set(forwarded_field, "1");
    }));
    impl->ws.read_message_max(options.max_message_bytes);
    // A client masks what it sends into this buffer: a larger one takes fewer writes.
    impl->ws.write_buffer_bytes(64 * 1024);
    websocket::response_type answer;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    auto [handshake_error] = co_await impl->ws.async_handshake(answer, host, target, use_tuple);
    if (handshake_error) co_return std::unexpected(handshake_failure(answer, handshake_error));
    if (answer.count(beast::http::field::sec_websocket_protocol) > 0)
        co_return std::unexpected(
            LoopbackError{false, "handshake failed: the answer names a subprotocol that was not asked for"});

    tcp.expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = options.handshake_limit;  // the closing handshake
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    impl->ws.set_option(limits);
    co_return RelaySocket(std::move(impl), options.max_frame_bytes);
}

std::string refused_connection_error() { return connect_failure(asio::error::connection_refused).message; }

}  // namespace kestrova::http
