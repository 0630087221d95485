#include "http/connection_io.hpp"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "http/date.hpp"
#include "http/strand_lock.hpp"
#include "http/websocket_impl.hpp"
#include "util/logger.hpp"

namespace kestrova::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using namespace asio::experimental::awaitable_operators;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t read_chunk_bytes = 256 * 1024;

// Adds `n` bytes to `out` for a read to fill; they are not zeroed first.
void grow_uninitialized(std::string& out, std::size_t n) {
    out.resize_and_overwrite(out.size() + n, [](char*, std::size_t size) { return size; });
}
}  // namespace

spdlog::logger& http_log() {
    static const auto log = logging::get("kestrova::http");
    return *log;
}

SocketBody::SocketBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, HeadParser&& head,
                       std::chrono::milliseconds idle_timeout)
    : stream_(&stream), buffer_(&buffer), parser_(std::move(head)), idle_timeout_(idle_timeout) {
    parser_.body_limit(boost::none);
    auto expect = parser_.get()[bhttp::field::expect];
    expect_continue_ = beast::iequals(expect, "100-continue");
    if (!parser_.chunked() && parser_.content_length()) length_left_ = *parser_.content_length();
    // Chunked bodies go through the parser and this buffer: let it take large
    // reads (the connection shrinks it again after the request).
    else buffer_->reserve(buffer_->max_size());
}

std::shared_ptr<BodySource> SocketBody::source() {
    auto src = std::make_shared<BodySource>();
    if (!parser_.chunked() && parser_.content_length()) src->content_length = *parser_.content_length();
    src->read = [self = shared_from_this()](std::string& out, std::size_t max) { return self->read(out, max); };
    return src;
}

void SocketBody::stop() {
    stopped_ = true;
    if (reading_ && stream_) stream_->cancel();
}

namespace {

BodyReadError shutting_down() { return BodyReadError{503, "the server is shutting down"}; }

BodyReadError read_error(const boost::system::error_code& ec) {
    if (ec == beast::error::timeout) return BodyReadError{408, "timed out"};
    // The connection buffer holds at most a head's worth of chunk header or trailer.
    if (ec == bhttp::error::buffer_overflow || ec == bhttp::error::header_limit)
        return BodyReadError{431, "chunk header or trailer too large"};
    return BodyReadError{400, ec.message()};
}

}  // namespace

Task<std::expected<std::size_t, BodyReadError>> SocketBody::read(std::string& out, std::size_t max) {
    if (finished()) co_return 0;
    if (stopped_) co_return std::unexpected(shutting_down());
    if (!stream_) co_return std::unexpected(BodyReadError{400, "request already answered"});
    if (expect_continue_) {
        // The client waits for this before it sends the body.
        expect_continue_ = false;
        static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [ec, n] = co_await asio::async_write(stream_->socket(), asio::buffer(cont), use_tuple);
        if (ec) co_return std::unexpected(BodyReadError{400, ec.message()});
    }
    if (max == 0) co_return 0;
    if (length_left_) {
        auto n = co_await read_sized(out, max);
        co_return n;
    }
    const std::size_t start = out.size();
    grow_uninitialized(out, std::min(max, read_chunk_bytes));
    while (!parser_.is_done()) {
        auto& body = parser_.get().body();
        body.data = out.data() + start;
        body.size = out.size() - start;
        body.more = true;
        stream_->expires_after(idle_timeout_);
        reading_ = true;
        auto [ec, n] = co_await bhttp::async_read_some(*stream_, *buffer_, parser_, use_tuple);
        reading_ = false;
        stream_->expires_never();
        std::size_t got = out.size() - start - parser_.get().body().size;
        if (stopped_ || (ec && ec != bhttp::error::need_buffer) || got > 0) out.resize(start + got);
        if (stopped_) co_return std::unexpected(shutting_down());
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) co_return std::unexpected(read_error(ec));
        if (got > 0) co_return got;
    }
    out.resize(start);
    co_return 0;
}

// A body of known length: the bytes already buffered with the head first, then
// straight from the socket into `out`, without the parser's small staging buffer.
Task<std::expected<std::size_t, BodyReadError>> SocketBody::read_sized(std::string& out, std::size_t max) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(*length_left_, max));
    if (want == 0) co_return 0;
    if (buffer_->size() > 0) {
        std::size_t n = std::min(want, buffer_->size());
        out.append(static_cast<const char*>(buffer_->data().data()), n);
        buffer_->consume(n);
        *length_left_ -= n;
        co_return n;
    }
    want = std::min(want, read_chunk_bytes);
    const std::size_t start = out.size();
    grow_uninitialized(out, want);
    stream_->expires_after(idle_timeout_);
    reading_ = true;
    auto [ec, n] = co_await stream_->async_read_some(asio::buffer(out.data() + start, want), use_tuple);
    reading_ = false;
    stream_->expires_never();
    out.resize(start + n);
    if (stopped_) co_return std::unexpected(shutting_down());
    if (ec == asio::error::eof) {
        auto cut = bhttp::make_error_code(bhttp::error::partial_message);
        co_return std::unexpected(read_error(cut));
    }
    if (ec) co_return std::unexpected(read_error(ec));
    *length_left_ -= n;
    co_return n;
}

namespace {

bool status_has_body(unsigned status) { return !(status < 200 || status == 204 || status == 304); }

template <class Message>
void copy_headers(Message& msg, const Headers& headers, bool keep_alive) {
    for (const auto& f : headers.fields()) msg.insert(f.name, f.value);
    if (!headers.contains("date")) msg.set(bhttp::field::date, http_date_now());
    if (!keep_alive) msg.set(bhttp::field::connection, "close");
}

class SocketWriter final : public BodyWriter {
public:
    SocketWriter(beast::tcp_stream& stream, bool chunked) : stream_(stream), chunked_(chunked) {}

    Task<bool> write(std::string_view bytes) override {
        if (gone_) co_return false;
        if (bytes.empty()) co_return true;
        if (!co_await lock_.lock()) co_return false;
        boost::system::error_code ec;
        if (chunked_) {
            auto [e, n] = co_await asio::async_write(stream_.socket(), bhttp::make_chunk(asio::buffer(bytes)), use_tuple);
            ec = e;
        } else {
            auto [e, n] = co_await asio::async_write(stream_.socket(), asio::buffer(bytes), use_tuple);
            ec = e;
            written_ += n;
        }
        lock_.unlock();
        if (ec) gone_ = true;
        co_return !gone_;
    }

    bool client_gone() const override { return gone_; }
    void set_gone() { gone_ = true; }
    std::uint64_t written() const { return written_; }

private:
    beast::tcp_stream& stream_;
    bool chunked_;
    bool gone_ = false;
    std::uint64_t written_ = 0;
    detail::StrandLock lock_;
};

// Completes when the client closes its side (or the socket fails).
Task<void> watch_client(beast::tcp_stream& stream, SocketWriter& writer) {
    std::array<char, 512> sink;
    for (;;) {
        auto [ec, n] = co_await stream.socket().async_read_some(asio::buffer(sink), use_tuple);
        if (ec) {
            if (ec != asio::error::operation_aborted) writer.set_gone();
            co_return;
        }
    }
}

Task<void> wait_stop(asio::steady_timer& stop_timer) { co_await stop_timer.async_wait(use_tuple); }

// Completes when the peer has closed its side or the socket failed, reading
// nothing. Bytes that arrive meanwhile (a pipelined request) stay for the
// connection; a close behind them cannot be seen, so the wait then lasts until
// it is cancelled.
Task<void> wait_peer_closed(asio::ip::tcp::socket& socket) {
    for (;;) {
        auto [ec] = co_await socket.async_wait(asio::ip::tcp::socket::wait_read, use_tuple);
        if (ec) co_return;
        char byte;
        ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) co_return;
        if (n > 0) break;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) co_return;
    }
    asio::steady_timer never(socket.get_executor(), asio::steady_timer::time_point::max());
    co_await never.async_wait(use_tuple);
}

Task<bool> write_stream(beast::tcp_stream& stream, Response& res, StreamBody& body, bool keep_alive,
                        asio::steady_timer& stop_timer, const bool& stop_requested) {
    bhttp::response<bhttp::empty_body> head{static_cast<bhttp::status>(res.status), 11};
    copy_headers(head, res.headers, keep_alive);
    bool chunked = !body.length.has_value();
    if (chunked) head.chunked(true);
    else head.content_length(*body.length);
    bhttp::response_serializer<bhttp::empty_body> sr{head};
    auto [ec, n] = co_await bhttp::async_write_header(stream, sr, use_tuple);
    if (ec) co_return false;

    SocketWriter writer(stream, chunked);
    bool completed = false;
    if (!stop_requested) {
        try {
            auto first = co_await (body.produce(writer) || watch_client(stream, writer) || wait_stop(stop_timer));
            completed = first.index() == 0;
        } catch (const std::exception& e) {
            http_log().error("streamed answer failed: {}", e.what());
        }
    }
    if (!completed || writer.client_gone()) co_return false;
    if (chunked) {
        auto [e, m] = co_await asio::async_write(stream.socket(), bhttp::make_chunk_last(), use_tuple);
        co_return !e && keep_alive;
    }
    co_return writer.written() == *body.length && keep_alive;
}

}  // namespace

Task<void> write_plain_status(beast::tcp_stream& stream, unsigned status) {
    bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(status), 11};
    res.set(bhttp::field::date, http_date_now());
    res.set(bhttp::field::content_length, "0");
    res.set(bhttp::field::connection, "close");
    co_await bhttp::async_write(stream, res, use_tuple);
}

Task<void> wait_abandoned(beast::tcp_stream& stream, asio::steady_timer& stop_timer, const bool& stop_requested) {
    if (stop_requested) co_return;
    co_await (wait_peer_closed(stream.socket()) || wait_stop(stop_timer));
}

Task<bool> write_response(beast::tcp_stream& stream, Response& res, bool keep_alive, bool head_only,
                          asio::steady_timer& stop_timer, const bool& stop_requested) {
    if (auto* body = std::get_if<StreamBody>(&res.body)) {
        if (!head_only) co_return co_await write_stream(stream, res, *body, keep_alive, stop_timer, stop_requested);
        res.body = std::string();
    }
    std::string_view bytes = res.body_text();
    if (std::holds_alternative<WebSocketBody>(res.body)) {
        // A WebSocket answer for a request that cannot switch protocols.
        res.status = 500;
        bytes = {};
    }
    boost::system::error_code ec;
    if (head_only || bytes.empty() || !status_has_body(res.status)) {
        bhttp::response<bhttp::empty_body> msg{static_cast<bhttp::status>(res.status), 11};
        copy_headers(msg, res.headers, keep_alive);
        if (status_has_body(res.status)) msg.content_length(bytes.size());
        auto [e, n] = co_await bhttp::async_write(stream, msg, use_tuple);
        ec = e;
    } else {
        bhttp::response<bhttp::span_body<const char>> msg{static_cast<bhttp::status>(res.status), 11};
        copy_headers(msg, res.headers, keep_alive);
        msg.body() = boost::span<const char>(bytes.data(), bytes.size());
        msg.content_length(bytes.size());
        auto [e, n] = co_await bhttp::async_write(stream, msg, use_tuple);
        ec = e;
    }
    co_return !ec && keep_alive;
}

Task<void> run_websocket(beast::tcp_stream&& stream, bhttp::request<bhttp::empty_body> request,
                         WebSocketBody& body, asio::steady_timer& stop_timer, const bool& stop_requested) {
    auto impl = std::make_shared<WebSocket::Impl>(std::move(stream));
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = std::chrono::seconds(10);
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    impl->ws.set_option(limits);
    // The switch, and Beast's own refusal of a bad handshake, carry the date like every answer.
    impl->ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(bhttp::field::date, http_date_now()); }));
    impl->ws.read_message_max(body.max_message_bytes);
    auto [ec] = co_await impl->ws.async_accept(request, use_tuple);
    if (ec) co_return;
    request = {};  // the socket may stay open for days

    WebSocket socket(impl);
    if (!stop_requested) {
        // On shutdown the session is not cancelled at once: it gets a close frame
        // (1001) and a short while to see its read end, then it is cancelled.
        asio::steady_timer done(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        auto session = [&]() -> Task<void> {
            co_await body.session(socket);
            done.cancel();
        };
        auto on_stop = [&]() -> Task<void> {
            co_await stop_timer.async_wait(use_tuple);
            co_await socket.close(1001);
            done.expires_after(std::chrono::seconds(5));
            co_await done.async_wait(use_tuple);
        };
        try {
            co_await (session() || on_stop());
        } catch (const std::exception& e) {
            http_log().error("websocket session failed: {}", e.what());
        }
    }
    if (impl->ws.is_open()) co_await socket.close(stop_requested ? 1001 : 1000);
    boost::system::error_code ignored;
    beast::get_lowest_layer(impl->ws).socket().close(ignored);
}

}  // namespace kestrova::http
