#include "http/connection_io.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "http/date.hpp"
#include "http/strand_lock.hpp"
#include "util/ascii_text.hpp"
#include "util/logger.hpp"
#include "util/use_tuple.hpp"

namespace kestrova::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using namespace asio::experimental::awaitable_operators;

namespace {
using util::use_tuple;
}  // namespace

spdlog::logger& http_log() {
    static const auto log = logging::get("kestrova::http");
    return *log;
}

namespace {

// As long as Beast lets a field be: clients refuse longer ones too.
constexpr std::size_t max_field_bytes = std::numeric_limits<std::uint16_t>::max() - 2;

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
            auto [e, n] = co_await asio::async_write(stream_.socket(), bhttp::make_chunk(asio::buffer(bytes)),
                                                     use_tuple);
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
    void cut() override { cut_ = true; }
    void set_gone() { gone_ = true; }
    bool was_cut() const { return cut_; }
    std::uint64_t written() const { return written_; }

private:
    beast::tcp_stream& stream_;
    bool chunked_;
    bool gone_ = false;
    bool cut_ = false;
    std::uint64_t written_ = 0;
    detail::StrandLock lock_;
};

Task<void> wait_timer(asio::steady_timer& timer) { co_await timer.async_wait(use_tuple); }

// Completes once the time `deadline` answers has come; never without one.
Task<void> wait_deadline(asio::steady_timer& timer,
                         const std::function<std::chrono::steady_clock::time_point()>& deadline) {
    for (;;) {
        const auto at = deadline ? deadline() : asio::steady_timer::time_point::max();
        if (asio::steady_timer::clock_type::now() >= at) co_return;
        timer.expires_at(at);
        auto [ec] = co_await timer.async_wait(use_tuple);
        if (ec) co_return;
    }
}

// Completes when the client closes its side (or the socket fails). What it
// sends meanwhile (requests pipelined behind this one) stays in `buffer` for
// the connection's next read; once that is full, the wait lasts until it is
// cancelled. A request body still being read (`read_on`) has the socket
// until its end: the watch begins then, and never for a body whose reading
// fails, as that read sees the client go.
Task<void> watch_client(beast::tcp_stream& stream, beast::flat_buffer& buffer, SocketWriter& writer,
                        SocketBody* read_on) {
    if (read_on) {
        co_await read_on->wait_finished();
        if (!read_on->finished()) co_return;  // cancelled: the answer is over
    }
    constexpr std::size_t read_bytes = 4096;
    while (buffer.size() < buffer.max_size()) {
        const auto room = std::min(read_bytes, buffer.max_size() - buffer.size());
        auto [ec, n] = co_await stream.socket().async_read_some(buffer.prepare(room), use_tuple);
        buffer.commit(n);
        if (ec) {
            if (ec != asio::error::operation_aborted) writer.set_gone();
            co_return;
        }
    }
    asio::steady_timer never(stream.get_executor(), asio::steady_timer::time_point::max());
    co_await wait_timer(never);
}

// The producer's end as a value: `||` waits for an operand that completes
// without an exception, so a producer that throws would otherwise leave the
// answer waiting for its client or the shutdown.
Task<void> produce(StreamBody& body, SocketWriter& writer) {
    std::optional<std::string> failure;
    try {
        co_await body.produce(writer);
    } catch (const std::exception& e) {
        failure = e.what();
        writer.cut();
    }
    // One cancelled because its client went or the server stops has not failed.
    auto state = co_await asio::this_coro::cancellation_state;
    if (failure && state.cancelled() == asio::cancellation_type::none)
        http_log().error("streamed answer failed: {}", *failure);
}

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
    co_await wait_timer(never);
}

Task<bool> write_stream(beast::tcp_stream& stream, beast::flat_buffer& buffer, Response& res, StreamBody& body,
                        bool keep_alive, asio::steady_timer& stop_timer, const bool& stop_requested,
                        SocketBody* read_on) {
    bhttp::response<bhttp::empty_body> head{static_cast<bhttp::status>(res.status), 11};
    copy_headers(head, res.headers, keep_alive);
    bool chunked = !body.length.has_value();
    if (chunked)
        head.chunked(true);
    else
        head.content_length(*body.length);
    bhttp::response_serializer<bhttp::empty_body> sr{head};
    auto [ec, n] = co_await bhttp::async_write_header(stream, sr, use_tuple);
    if (ec) co_return false;

    SocketWriter writer(stream, chunked);
    asio::steady_timer deadline(stream.get_executor());
    bool completed = false;
    if (!stop_requested) {
        auto first = co_await (produce(body, writer) || watch_client(stream, buffer, writer, read_on) ||
                               wait_timer(stop_timer) || wait_deadline(deadline, body.deadline));
        completed = first.index() == 0 && !writer.was_cut();
    }
    if (!completed || writer.client_gone()) co_return false;
    if (chunked) {
        auto [e, m] = co_await asio::async_write(stream.socket(), bhttp::make_chunk_last(), use_tuple);
        co_return !e && keep_alive;
    }
    co_return writer.written() == *body.length&& keep_alive;
}

}  // namespace

TransferCodings transfer_codings(const std::vector<std::string_view>& values) {
    // The codings of every field in order, empty list elements skipped.
    std::vector<std::string_view> codings;
    for (auto value : values) {
        for (std::size_t start = 0; start <= value.size();) {
            const auto comma = std::min(value.find(',', start), value.size());
            const auto coding = util::trim_blanks(value.substr(start, comma - start));
            if (!coding.empty()) codings.push_back(coding);
            start = comma + 1;
        }
    }
    if (codings.empty() || !util::ascii_iequals(codings.back(), "chunked")) return TransferCodings::unframed;
    codings.pop_back();
    for (auto coding : codings)
        if (util::ascii_iequals(coding, "chunked")) return TransferCodings::unframed;
    return codings.empty() ? TransferCodings::chunked : TransferCodings::not_implemented;
}

Task<void> write_plain_status(beast::tcp_stream& stream, unsigned status) {
    bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(status), 11};
    res.set(bhttp::field::date, http_date_now());
    res.set(bhttp::field::content_length, "0");
    res.set(bhttp::field::connection, "close");
    co_await bhttp::async_write(stream, res, use_tuple);
}

Task<void> wait_abandoned(beast::tcp_stream& stream, asio::steady_timer& stop_timer, const bool& stop_requested) {
    if (stop_requested) co_return;
    co_await (wait_peer_closed(stream.socket()) || wait_timer(stop_timer));
}

std::optional<std::string> response_head(unsigned status, const Headers& headers, bool keep_alive,
                                         std::optional<std::uint64_t> content_length) {
    std::string out;
    out.reserve(256);
    out.append("HTTP/1.1 ");
    out.push_back(static_cast<char>('0' + status / 100));
    out.push_back(static_cast<char>('0' + status / 10 % 10));
    out.push_back(static_cast<char>('0' + status % 10));
    out.push_back(' ');
    const auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    out.append(reason.data(), reason.size()).append("\r\n");
    for (const auto& f : headers.fields()) {
        if (f.name.size() > max_field_bytes || f.value.size() > max_field_bytes) return std::nullopt;
        if (!keep_alive && util::ascii_iequals(f.name, "connection")) continue;
        if (content_length && util::ascii_iequals(f.name, "content-length")) continue;
        out.append(f.name).append(": ").append(util::trim_blanks(f.value)).append("\r\n");
    }
    if (!headers.contains("date")) out.append("Date: ").append(http_date_now()).append("\r\n");
    if (!keep_alive) out.append("Connection: close\r\n");
    if (content_length) out.append("Content-Length: ").append(std::to_string(*content_length)).append("\r\n");
    out.append("\r\n");
    return out;
}

Task<bool> write_response(beast::tcp_stream& stream, beast::flat_buffer& buffer, Response& res, bool keep_alive,
                          bool head_only, asio::steady_timer& stop_timer, const bool& stop_requested,
                          SocketBody* read_on) {
    if (auto* body = std::get_if<StreamBody>(&res.body)) {
        if (!head_only)
            co_return co_await write_stream(stream, buffer, res, *body, keep_alive, stop_timer, stop_requested,
                                            read_on);
        res.body = std::string();
    }
    std::string_view bytes = res.body_text();
    if (std::holds_alternative<WebSocketBody>(res.body)) {
        // A WebSocket answer for a request that cannot switch protocols.
        res.status = 500;
        bytes = {};
    }
    // Head and body in one write, the head put together here: Beast's
    // serializer cost more than the rest of a small answer. An answer to HEAD
    // without its body may name the length GET would get; it stays.
    const bool measured = status_has_body(res.status) &&
                          !(head_only && bytes.empty() && res.headers.contains("content-length"));
    const auto head = response_head(res.status, res.headers, keep_alive,
                                    measured ? std::optional<std::uint64_t>(bytes.size()) : std::nullopt);
    if (!head) {
        http_log().error("answer to a request not sent: a header field is longer than {} bytes", max_field_bytes);
        co_return false;
    }
    if (head_only || !status_has_body(res.status)) bytes = {};
    const std::array<asio::const_buffer, 2> out{asio::buffer(*head), asio::buffer(bytes)};
    auto [ec, n] = co_await asio::async_write(stream.socket(), out, use_tuple);
    co_return !ec && keep_alive;
}

}  // namespace kestrova::http
