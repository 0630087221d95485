#pragma once

// Internal pieces of the connection loop: the request parser, the request
// body over the socket, answer writing, and the WebSocket hand-over.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace kestrova::http {

// The HTTP layer's logger.
spdlog::logger& http_log();

// What this server makes of a request's Transfer-Encoding values, in their
// order: it reads a body framed by one chunked coding and decodes no other.
enum class TransferCodings {
    chunked,          // a single chunked: the body is read
    unframed,         // no chunked at the end, or chunked twice: where the body ends is in doubt
    not_implemented,  // a coding before chunked, which would reach the handler undecoded
};
TransferCodings transfer_codings(const std::vector<std::string_view>& values);

// A request parser that refuses a field Beast cannot store with the header
// limit error: Beast keeps a field's length in 16 bits and throws past it,
// inside the read, where nothing could catch it. It also refuses heads whose
// framing a proxy in front could read otherwise, which would let the bytes
// after them pass as a request of their own: a folded field line, and a
// Transfer-Encoding other than a single chunked (Beast reads one that does
// not end in chunked as a request without a body, and drops the codings
// before chunked). Such a head fails with a Beast parse error;
// refused_status() says which answer it gets.
template <class Body>
class RequestParser final : public boost::beast::http::request_parser<Body> {
    using Base = boost::beast::http::request_parser<Body>;

public:
    RequestParser() = default;
    // Takes over a parser that has read the head.
    template <class OtherBody>
    explicit RequestParser(RequestParser<OtherBody>&& head)
        : Base(static_cast<boost::beast::http::request_parser<OtherBody>&&>(head)) {}

    // The status that answers a head the parser refused.
    unsigned refused_status() const { return not_implemented_ ? 501 : 400; }

private:
    static constexpr std::size_t max_field_bytes = std::numeric_limits<std::uint16_t>::max() - 2;

    void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                       boost::beast::string_view value, boost::beast::error_code& ec) override {
        if (name_string.size() > max_field_bytes || value.size() > max_field_bytes) {
            ec = boost::beast::http::error::header_limit;
            return;
        }
        if (folded(name_string, value)) {
            ec = boost::beast::http::error::bad_obs_fold;
            return;
        }
        this->get().insert(name, name_string, value);
    }

    void on_header_impl(boost::beast::error_code& ec) override {
        auto [first, last] = this->get().equal_range(boost::beast::http::field::transfer_encoding);
        if (first == last) return;
        std::vector<std::string_view> values;
        for (auto field = first; field != last; ++field) values.emplace_back(field->value());
        const auto codings = transfer_codings(values);
        if (codings == TransferCodings::chunked) return;
        not_implemented_ = codings == TransferCodings::not_implemented;
        ec = boost::beast::http::error::bad_transfer_encoding;
    }

    // Beast joins folded lines into a value of its own; an unfolded value
    // begins in the line that was read, right after the colon and its blanks.
    static bool folded(boost::beast::string_view name_string, boost::beast::string_view value) {
        const char* after_colon = name_string.data() + name_string.size() + 1;
        while (*after_colon == ' ' || *after_colon == '\t') ++after_colon;
        return after_colon != value.data();
    }

    bool not_implemented_ = false;
};

using HeadParser = RequestParser<boost::beast::http::empty_body>;

// How slowly a request body may arrive: each read must make progress within
// `idle`, and the time spent waiting for the body in all may pass `idle` only by
// what the bytes already received buy at `min_bytes_per_second`. Only waiting
// counts: a handler that takes its time between reads costs the client nothing.
struct BodyPace {
    std::chrono::milliseconds idle;
    std::uint32_t min_bytes_per_second;
};

class SocketBody : public std::enable_shared_from_this<SocketBody> {
public:
    // `buffer` must be bounded: it holds chunk headers and the trailer, which
    // are refused (431) when they do not fit.
    SocketBody(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer, HeadParser&& head, BodyPace pace);
    std::shared_ptr<BodySource> source();
    bool finished() const { return length_left_ ? *length_left_ == 0 : parser_.is_done(); }
    // Completes once the body has been read to its end, or when the wait is
    // cancelled: a body whose reading fails never completes it.
    Task<void> wait_finished();
    // The request is over: a read still under way (one its answer's producer
    // started) is ended and waited for; later reads fail instead of touching
    // the connection.
    Task<void> detach();
    // Shutdown: a read in progress ends now, later ones fail (503).
    void stop();

private:
    Task<std::expected<std::size_t, BodyReadError>> read(std::string& out, std::size_t max);
    Task<std::expected<std::size_t, BodyReadError>> read_from_socket(std::string& out, std::size_t max);
    Task<std::expected<std::size_t, BodyReadError>> read_sized(std::string& out, std::size_t max);
    // Sets the stream's deadline for the next socket read; false when the body
    // has used all its time, and then the connection is closed as a timeout closes it.
    bool start_socket_read();
    void end_socket_read(std::size_t body_bytes);

    boost::beast::tcp_stream* stream_;
    boost::beast::flat_buffer* buffer_;
    RequestParser<boost::beast::http::buffer_body> parser_;
    BodyPace pace_;
    std::chrono::steady_clock::duration waited_{};
    std::chrono::steady_clock::time_point read_started_;
    std::uint64_t received_ = 0;
    std::optional<std::uint64_t> length_left_;  // set for a body of known length, read without the parser
    bool expect_continue_ = false;
    bool reading_ = false;  // a socket read is under way
    bool in_read_ = false;  // a read() is under way, `read_ended_` wakes its detach
    std::optional<asio::steady_timer> read_ended_;
    std::optional<asio::steady_timer> finished_wake_;  // wakes wait_finished() once the body has been read
    bool stopped_ = false;
};

// Completes when the client has closed the connection or shutdown asks (the
// request's `abandoned`); reads nothing from the socket.
Task<void> wait_abandoned(boost::beast::tcp_stream& stream, asio::steady_timer& stop_timer, const bool& stop_requested);

// The head of an answer with its fields in their order, written as Beast
// writes it: Date added when the fields have none, "Connection: close" in
// place of any Connection field when the connection ends, and the length when
// given (in place of any Content-Length field). Nullopt when a field is longer
// than Beast could store.
std::optional<std::string> response_head(unsigned status, const Headers& headers, bool keep_alive,
                                         std::optional<std::uint64_t> content_length);

// Writes the answer; false when the connection cannot carry another request.
// What the client sends while a streamed answer is written goes into
// `buffer`, the connection's, so a request pipelined behind it is kept.
// `read_on`, when given, is the request's body that the answer's producer
// goes on reading: the socket is the body's until it has been read whole.
Task<bool> write_response(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer, Response& res,
                          bool keep_alive, bool head_only, asio::steady_timer& stop_timer, const bool& stop_requested,
                          SocketBody* read_on);

// Answers a refused request with its status alone and closes the connection.
Task<void> write_plain_status(boost::beast::tcp_stream& stream, unsigned status);

// Takes the stream over (and resets `stream`), completes the WebSocket
// handshake and runs the session until it ends or is cancelled. While it runs,
// `going_away` sends the close frame of a shutdown (1001).
Task<void> run_websocket(std::optional<boost::beast::tcp_stream>& stream,
                         boost::beast::http::request<boost::beast::http::empty_body> request, WebSocketBody& body,
                         std::function<Task<void>()>& going_away, const bool& stop_requested);

}  // namespace kestrova::http
