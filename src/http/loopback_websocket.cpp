#include "http/loopback_websocket.hpp"

#include <openssl/evp.h>

#include <array>

#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/error.hpp>

#include "http/headers.hpp"
#include "http/loopback_client.hpp"
#include "http/loopback_websocket_impl.hpp"
#include "util/base64.hpp"
#include "util/use_tuple.hpp"
#include "util/uuid.hpp"

namespace kestrova::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;

namespace {
using util::use_tuple;

// Room for the answer's head, and for frames the service sends right behind it.
constexpr std::size_t handshake_buffer_bytes = 64 * 1024;

// The true sets connect_failed. Beast reports the expiry of the stream's own timer as
// beast::error::timeout, which gets a fixed text in place of the system's.
LoopbackError connect_failure(const boost::system::error_code& ec) {
    if (ec == beast::error::timeout) return {true, "connection timed out"};
    return {true, "connection failed: " + ec.message()};
}

// The timeout text names both steps because one limit spans them: a slow connect leaves less time
// for the handshake.
LoopbackError handshake_failure(const boost::system::error_code& ec) {
    if (ec == beast::error::timeout) return {false, "connection or handshake timed out"};
    return {false, "handshake failed: " + ec.message()};
}

// Sec-WebSocket-Accept for a key: base64 of the SHA-1 of the key and the protocol's GUID.
std::string accept_value(const std::string& key) {
    const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr) != 1) return {};
    // EVP_Digest has set size to 20 for SHA-1, so only those bytes of the larger buffer are
    // encoded, giving 28 characters.
    return util::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// The switch as a WebSocket client must see it (RFC 6455, 4.1), with the
// errors Beast's own handshake names.
std::expected<void, LoopbackError> check_switch(const bhttp::response<bhttp::empty_body>& answer,
                                                const std::string& key) {
    auto refused = [](websocket::error e) { return std::unexpected(handshake_failure(websocket::make_error_code(e))); };
    // Beast holds a version as major * 10 + minor, so 11 is HTTP/1.1.
    if (answer.version() != 11) return refused(websocket::error::bad_http_version);
    // Any other status is reported with the service's own words, for example "handshake refused:
    // HTTP 404 Not Found".
    if (answer.result() != bhttp::status::switching_protocols)
        return std::unexpected(LoopbackError{false, "handshake refused: HTTP " + std::to_string(answer.result_int()) +
                                                        " " + std::string(answer.reason())});
    // Connection may hold a list such as "keep-alive, Upgrade", so a token is looked for instead
    // of comparing the whole value.
    if (!has_token(std::string_view(answer[bhttp::field::connection]), "upgrade"))
        return refused(websocket::error::no_connection_upgrade);
    if (!has_token(std::string_view(answer[bhttp::field::upgrade]), "websocket"))
        return refused(websocket::error::no_upgrade_websocket);
    // Exactly one is required, since the lookup below would see just the first of several.
    if (answer.count(bhttp::field::sec_websocket_accept) != 1) return refused(websocket::error::no_sec_accept);
    if (std::string_view(answer[bhttp::field::sec_websocket_accept]) != accept_value(key))
        return refused(websocket::error::bad_sec_accept);
    if (answer.count(bhttp::field::sec_websocket_protocol) > 0)
        return std::unexpected(
            LoopbackError{false, "handshake failed: the answer names a subprotocol that was not asked for"});
    return {};
}

// The caller makes the key and passes it in, because check_switch needs the same one to verify the
// answer.
bhttp::request<bhttp::empty_body> handshake_request(std::uint16_t port, const std::string& target,
                                                    const std::string& key, const std::optional<std::string>& origin) {
    bhttp::request<bhttp::empty_body> request{bhttp::verb::get, target, 11};
    request.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(bhttp::field::upgrade, "websocket");
    request.set(bhttp::field::connection, "upgrade");
    request.set(bhttp::field::sec_websocket_key, key);
    request.set(bhttp::field::sec_websocket_version, "13");
    if (origin) request.set(bhttp::field::origin, *origin);
    request.set(forwarded_field, "1");
    return request;
}

// The 16 random bytes become 24 base64 characters. A new key for each handshake ties the answer's
// accept value to this request.
std::string new_key() {
    std::array<std::uint8_t, 16> nonce;
    util::random_bytes(nonce);
    return util::base64_encode(std::string_view(reinterpret_cast<const char*>(nonce.data()), nonce.size()));
}

}  // namespace

// The constructor, the moves and the destructor are defined here, where Impl is complete; the
// public header only declares it, and unique_ptr needs the full type to delete it.
LoopbackWebSocket::LoopbackWebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackWebSocket::LoopbackWebSocket(LoopbackWebSocket&&) noexcept = default;
LoopbackWebSocket& LoopbackWebSocket::operator=(LoopbackWebSocket&&) noexcept = default;
LoopbackWebSocket::~LoopbackWebSocket() = default;

// Must not be called on a moved-from object, whose impl_ is null.
const LoopbackWebSocketOptions& LoopbackWebSocket::options() const { return impl_->options; }

// The arguments are taken by value so that the coroutine's frame owns them across its suspensions.
// An early return destroys the stream and with it closes the connection.
Task<std::expected<LoopbackWebSocket, LoopbackError>> connect_loopback_websocket(std::uint16_t port, std::string target,
                                                                                 LoopbackWebSocketOptions options) {
    beast::tcp_stream tcp(co_await asio::this_coro::executor);
    // The stream's own limit covers the connect and every read and write of the handshake.
    tcp.expires_after(options.handshake_limit);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    auto [connect_error] = co_await tcp.async_connect(endpoint, use_tuple);
    if (connect_error) co_return std::unexpected(connect_failure(connect_error));
    // Frames leave as they come; with Nagle's algorithm a small one would wait
    // for the service's delayed acknowledgement.
    boost::system::error_code ignored;
    // A failure here costs only latency, so the handshake goes on regardless.
    tcp.socket().set_option(asio::ip::tcp::no_delay(true), ignored);

    // The handshake is made here rather than by Beast, which would keep the
    // frames that follow the answer in its own buffer.
    const std::string key = new_key();
    const auto request = handshake_request(port, target, key, options.origin);
    auto [write_error, written] = co_await bhttp::async_write(tcp, request, use_tuple);
    if (write_error) co_return std::unexpected(handshake_failure(write_error));
    beast::flat_buffer buffer(handshake_buffer_bytes);
    bhttp::response_parser<bhttp::empty_body> parser;
    // Stops at the end of the head; whatever arrived behind it stays in the buffer.
    auto [read_error, read] = co_await bhttp::async_read_header(tcp, buffer, parser, use_tuple);
    if (read_error) co_return std::unexpected(handshake_failure(read_error));
    if (auto checked = check_switch(parser.get(), key); !checked) co_return std::unexpected(checked.error());

    // The limit must end with the handshake, as a relayed connection may stay open far longer.
    tcp.expires_never();
    auto impl = std::make_unique<LoopbackWebSocket::Impl>(tcp.release_socket(), std::move(options));
    const auto pending = buffer.data();
    // A flat_buffer is one contiguous block, so a single copy takes everything. These bytes
    // precede whatever the socket yields next and have to be consumed first.
    impl->pending.assign(static_cast<const char*>(pending.data()), pending.size());
    co_return LoopbackWebSocket(std::move(impl));
}

std::string refused_connection_error() { return connect_failure(asio::error::connection_refused).message; }

}  // namespace kestrova::http
