#include "http/websocket.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/headers.hpp"
#include "http/websocket_impl.hpp"
#include "util/use_tuple.hpp"

namespace kestrova::http {

namespace websocket = boost::beast::websocket;

namespace {
using util::use_tuple;

// The least room a message's read buffer is given; it doubles when full.
constexpr std::size_t min_read_piece = 4096;
}  // namespace

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() = default;

namespace {
std::expected<WsMessage, WsClose> read_failure(websocket::stream<boost::beast::tcp_stream>& ws,
                                               boost::system::error_code ec) {
    if (ec == websocket::error::closed) {
        const auto& reason = ws.reason();
        return std::unexpected(
            WsClose{static_cast<std::uint16_t>(reason.code), std::string(reason.reason.data(), reason.reason.size())});
    }
    return std::unexpected(WsClose{1006, ec.message()});
}
}  // namespace

Task<std::expected<WsMessage, WsClose>> WebSocket::read() {
    auto& ws = impl_->ws;
    // A read of nothing waits for the next message to begin: an idle socket
    // holds no read buffer meanwhile. (Beast's text check needs a non-null
    // pointer even for no bytes.)
    char nothing = 0;
    auto [started, none] = co_await ws.async_read_some(asio::mutable_buffer(&nothing, 0), use_tuple);
    if (started) co_return read_failure(ws, started);
    // The rest piece by piece: the read above can leave a final frame with no
    // payload left whose message is not yet marked done, where Beast's
    // whole-message read fails an assertion; a read of some bytes marks it.
    boost::beast::flat_buffer buffer;
    while (!ws.is_message_done()) {
        std::size_t piece = buffer.capacity() - buffer.size();
        if (piece < min_read_piece) piece = std::max(min_read_piece, buffer.size());
        auto [ec, n] = co_await ws.async_read_some(buffer.prepare(piece), use_tuple);
        if (ec) co_return read_failure(ws, ec);
        buffer.commit(n);
    }
    WsMessage msg;
    msg.kind = ws.got_text() ? WsMessage::Kind::text : WsMessage::Kind::binary;
    msg.data = boost::beast::buffers_to_string(buffer.data());
    co_return msg;
}

namespace {
Task<bool> send_frame(WebSocket::Impl& impl, std::string_view bytes, bool text) {
    if (!co_await impl.write_lock.lock()) co_return false;
    impl.ws.text(text);
    auto [ec, n] = co_await impl.ws.async_write(asio::buffer(bytes), use_tuple);
    impl.write_lock.unlock();
    co_return !ec;
}
}  // namespace

Task<bool> WebSocket::send_text(std::string_view text) { return send_frame(*impl_, text, true); }

namespace {
// Holds back partial segments until uncorked; a failure only costs the coalescing.
void set_cork(WebSocket::Impl& impl, bool on) {
    int value = on ? 1 : 0;
    auto fd = boost::beast::get_lowest_layer(impl.ws).socket().native_handle();
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}
}  // namespace

Task<bool> WebSocket::send_texts(std::span<const std::string> texts) {
    if (texts.empty()) co_return true;
    if (!co_await impl_->write_lock.lock()) co_return false;
    const bool burst = texts.size() > 1;
    if (burst) set_cork(*impl_, true);
    auto& ws = impl_->ws;
    ws.text(true);
    // One composed operation: the writes after the first complete as its
    // continuations on this thread instead of each waking another one.
    auto [ec] = co_await asio::async_compose<decltype(use_tuple), void(boost::system::error_code)>(
        [&ws, texts, next = std::size_t{0}](auto& self, boost::system::error_code failure = {},
                                            std::size_t = 0) mutable {
        if (failure || next == texts.size()) {
            self.complete(failure);
            return;
        }
        ws.async_write(asio::buffer(texts[next++]), std::move(self));
        },
        use_tuple, ws);
    if (burst) set_cork(*impl_, false);
    impl_->write_lock.unlock();
    co_return !ec;
}

Task<bool> WebSocket::send_binary(std::string_view bytes) { return send_frame(*impl_, bytes, false); }

Task<bool> WebSocket::ping(std::string_view payload) {
    if (!co_await impl_->write_lock.lock()) co_return false;
    websocket::ping_data data;
    auto n = std::min(payload.size(), data.capacity());
    data.assign(payload.data(), n);
    auto [ec] = co_await impl_->ws.async_ping(data, use_tuple);
    impl_->write_lock.unlock();
    co_return !ec;
}

Task<void> WebSocket::close(std::uint16_t code, std::string_view reason) {
    if (!is_open()) co_return;
    if (impl_->relayed_close) {
        const auto relayed_close = impl_->relayed_close;
        std::string text(reason);
        auto closing = relayed_close(code, std::move(text));
        co_await std::move(closing);
        co_return;
    }
    if (!co_await impl_->write_lock.lock()) co_return;
    // The close frame holds at most 123 bytes of reason; Beast throws past that.
    websocket::close_reason cr(static_cast<websocket::close_code>(code),
                               reason.substr(0, websocket::reason_string::static_capacity));
    co_await impl_->ws.async_close(cr, use_tuple);
    impl_->write_lock.unlock();
}

void WebSocket::drop() {
    impl_->dropped = true;
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(impl_->ws).socket().close(ignored);
}

bool WebSocket::is_open() const { return !impl_->dropped && impl_->ws.is_open(); }

Response websocket_upgrade(const Request& req, std::function<Task<void>(WebSocket&)> session,
                           std::size_t max_message_bytes) {
    if (req.method != "GET") return text(405, "Request method must be `GET`");
    if (!has_token(req.header("connection"), "upgrade"))
        return text(400, "Connection header did not include 'upgrade'");
    if (!has_token(req.header("upgrade"), "websocket"))
        return text(400, "`Upgrade` header did not include 'websocket'");
    if (req.header("sec-websocket-version") != std::optional<std::string_view>("13"))
        return text(400, "`Sec-WebSocket-Version` header did not include '13'");
    if (!req.header("sec-websocket-key")) return text(400, "`Sec-WebSocket-Key` header missing");
    if (!req.upgrade) return text(426, "WebSocket request couldn't be upgraded since no upgrade state was present");
    return Response{101, {}, WebSocketBody{std::move(session), max_message_bytes}};
}

}  // namespace kestrova::http
