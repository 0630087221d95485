/*
 * Hands a request body to its handler piece by piece, reading the connection only when asked. The
 * callback made by source() calls read(), which admits one reader at a time and passes on to
 * read_from_socket(); a body of known length continues in read_sized(), a chunked one goes through
 * the parser. Socket reads for body bytes sit between start_socket_read() and end_socket_read(),
 * which keep the totals that set the next deadline. stop() makes an unfinished body fail with 503,
 * and detach() must complete before the connection reads its next request.
 */
#include "http/connection_io.hpp"
#include "util/use_tuple.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace kestrova::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {
using util::use_tuple;
constexpr std::size_t read_chunk_bytes = 256 * 1024;

// Adds `n` bytes to `out` for a read to fill; they are not zeroed first.
void grow_uninitialized(std::string& out, std::size_t n) {
    // The new bytes are indeterminate until a read fills them, so callers cut the string back to
    // what arrived before they return.
    out.resize_and_overwrite(out.size() + n, [](char*, std::size_t size) { return size; });
}
}  // namespace

SocketBody::SocketBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, HeadParser&& head, BodyPace pace)
    : stream_(&stream), buffer_(&buffer), parser_(std::move(head)), pace_(pace) {
    parser_.body_limit(boost::none);
    auto expect = parser_.get()[bhttp::field::expect];
    expect_continue_ = beast::iequals(expect, "100-continue");
    // An unset length_left_ is what later sends reads through the parser.
    if (!parser_.chunked() && parser_.content_length()) length_left_ = *parser_.content_length();
    // Chunked bodies go through the parser and this buffer: let it take large
    // reads (the connection shrinks it again after the request).
    else
        buffer_->reserve(buffer_->max_size());
}

std::shared_ptr<BodySource> SocketBody::source() {
    auto src = std::make_shared<BodySource>();
    if (!parser_.chunked() && parser_.content_length()) src->content_length = *parser_.content_length();
    // The callback shares ownership, so a source kept after detach() gets 0 or an error instead of
    // touching the stream.
    src->read = [self = shared_from_this()](std::string& out, std::size_t max) { return self->read(out, max); };
    return src;
}

void SocketBody::stop() {
    stopped_ = true;
    // Cancelling hits whatever is pending on the stream, an answer being written included, hence
    // only while a body read waits there.
    if (reading_ && stream_) stream_->cancel();
}

namespace {

BodyReadError shutting_down() { return BodyReadError{503, "the server is shutting down"}; }

BodyReadError timed_out() { return BodyReadError{408, "timed out"}; }

BodyReadError read_error(const boost::system::error_code& ec) {
    if (ec == beast::error::timeout) return timed_out();
    // The connection buffer holds at most a head's worth of chunk header or trailer.
    if (ec == bhttp::error::buffer_overflow || ec == bhttp::error::header_limit)
        return BodyReadError{431, "chunk header or trailer too large"};
    return BodyReadError{400, ec.message()};
}

}  // namespace

Task<std::expected<std::size_t, BodyReadError>> SocketBody::read(std::string& out, std::size_t max) {
    if (in_read_) co_return std::unexpected(BodyReadError{500, "the body is read twice at once"});
    in_read_ = true;
    auto got = co_await read_from_socket(out, max);
    in_read_ = false;
    // in_read_ is cleared first because detach() checks it again when this cancel wakes it.
    if (read_ended_) read_ended_->cancel();
    if (finished_wake_ && finished()) finished_wake_->cancel();
    co_return got;
}

Task<void> SocketBody::wait_finished() {
    if (finished()) co_return;
    auto executor = co_await asio::this_coro::executor;
    // The timer has no real deadline; read() ends the wait by cancelling it once the body is
    // finished.
    finished_wake_.emplace(executor, asio::steady_timer::time_point::max());
    co_await finished_wake_->async_wait(use_tuple);
}

Task<void> SocketBody::detach() {
    // A pending read still uses the stream and the buffer, so cancelling is not enough: wait until
    // it has returned.
    if (in_read_ && stream_) {
        read_ended_.emplace(stream_->get_executor(), asio::steady_timer::time_point::max());
        stream_->cancel();
        while (in_read_) co_await read_ended_->async_wait(use_tuple);
        read_ended_.reset();
    }
    stream_ = nullptr;
}

Task<std::expected<std::size_t, BodyReadError>> SocketBody::read_from_socket(std::string& out, std::size_t max) {
    // Checked first, so a body read to its end still reports 0 after stop() or detach().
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
    // Comes after the 100 Continue, so even a read of zero bytes invites the client to send.
    if (max == 0) co_return 0;
    if (length_left_) {
        auto n = co_await read_sized(out, max);
        co_return n;
    }
    const std::size_t start = out.size();
    grow_uninitialized(out, std::min(max, read_chunk_bytes));
    // A round may take in chunk framing only; got is then 0 and the same space is offered again.
    while (!parser_.is_done()) {
        auto& body = parser_.get().body();
        body.data = out.data() + start;
        body.size = out.size() - start;
        body.more = true;
        if (!start_socket_read()) {
            out.resize(start);
            co_return std::unexpected(timed_out());
        }
        auto [ec, n] = co_await bhttp::async_read_some(*stream_, *buffer_, parser_, use_tuple);
        // The parser leaves the unused space in size: 262144 offered and 262044 left means 100
        // bytes arrived.
        std::size_t got = out.size() - start - parser_.get().body().size;
        end_socket_read(got);
        if (stopped_ || (ec && ec != bhttp::error::need_buffer) || got > 0) out.resize(start + got);
        if (stopped_) co_return std::unexpected(shutting_down());
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) co_return std::unexpected(read_error(ec));
        if (got > 0) co_return got;
    }
    out.resize(start);
    co_return 0;
}

bool SocketBody::start_socket_read() {
    using namespace std::chrono;
    steady_clock::duration allowed = pace_.idle;
    // With 30 s idle and 500 bytes/s, 100000 received bytes buy 200 s. After 215 s of waiting the
    // next read gets 30 + 200 - 215 = 15 s; after 230 s it gets none.
    if (pace_.min_bytes_per_second > 0) {
        // Capped (at decades) so the sum cannot overflow.
        const milliseconds bought(std::min<std::uint64_t>(received_ * 1000 / pace_.min_bytes_per_second, 1ULL << 40));
        allowed = std::min(allowed, pace_.idle + bought - waited_);
    }
    if (allowed <= steady_clock::duration::zero()) {
        stream_->close();
        return false;
    }
    stream_->expires_after(allowed);
    read_started_ = steady_clock::now();
    reading_ = true;
    return true;
}

void SocketBody::end_socket_read(std::size_t body_bytes) {
    reading_ = false;
    // Otherwise the deadline would carry over to later operations on this stream. Only time spent
    // inside socket reads is counted, so a slow handler costs the client nothing.
    stream_->expires_never();
    waited_ += std::chrono::steady_clock::now() - read_started_;
    received_ += body_bytes;
}

// A body of known length: the bytes already buffered with the head first, then
// straight from the socket into `out`, without the parser's small staging buffer.
Task<std::expected<std::size_t, BodyReadError>> SocketBody::read_sized(std::string& out, std::size_t max) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(*length_left_, max));
    if (want == 0) co_return 0;
    if (buffer_->size() > 0) {
        // The buffer may already hold the start of the next request; want stops at the body's end
        // and leaves those bytes there.
        std::size_t n = std::min(want, buffer_->size());
        out.append(static_cast<const char*>(buffer_->data().data()), n);
        buffer_->consume(n);
        *length_left_ -= n;
        co_return n;
    }
    if (!start_socket_read()) co_return std::unexpected(timed_out());
    want = std::min(want, read_chunk_bytes);
    const std::size_t start = out.size();
    grow_uninitialized(out, want);
    auto [ec, n] = co_await stream_->async_read_some(asio::buffer(out.data() + start, want), use_tuple);
    end_socket_read(n);
    // Trimmed before the error checks, so no unfilled bytes stay in the string on failure.
    out.resize(start + n);
    if (stopped_) co_return std::unexpected(shutting_down());
    // Bytes are still owed here, so a clean close by the client is a cut-off body and becomes a
    // 400.
    if (ec == asio::error::eof) {
        auto cut = bhttp::make_error_code(bhttp::error::partial_message);
        co_return std::unexpected(read_error(cut));
    }
    if (ec) co_return std::unexpected(read_error(ec));
    *length_left_ -= n;
    co_return n;
}

}  // namespace kestrova::http
