#include "http/loopback_client.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "util/ascii_text.hpp"
#include "util/use_tuple.hpp"

namespace kestrova::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

struct LoopbackExchange::Connection {
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<bhttp::response_parser<bhttp::string_body>> parser;
    std::string request_head;  // kept for its capacity
    Clock::time_point deadline;
    std::uint16_t port = 0;
    bool sent_whole = false;  // this exchange's request went out to its end
    // While it waits in the pool.
    Clock::time_point idle_since;
    std::chrono::milliseconds idle_limit{};
    std::size_t max_idle = 0;
    char peeked = 0;  // what the watch on an idle connection looks at

    // An empty buffer would be read into 512 bytes at a time, and a body
    // relayed in blocks of that size.
    Connection(asio::any_io_executor executor, std::uint16_t port) : stream(executor), port(port) {
        buffer.reserve(read_bytes);
    }
    static constexpr std::size_t read_bytes = 32 * 1024;

    // Each exchange reads its answer with a parser of its own.
    void start_exchange(Clock::time_point exchange_deadline, const LoopbackLimits& limits) {
        deadline = exchange_deadline;
        sent_whole = false;
        idle_limit = limits.idle;
        max_idle = limits.max_idle;
        new_parser();
    }
    // A parser for the next head: the answer's, or one after an interim answer.
    void new_parser() {
        parser.emplace();
        parser->body_limit(boost::none);
    }
};

namespace {

using Connection = LoopbackExchange::Connection;

// Whether an idle connection can carry a request: the service has neither
// closed it nor sent anything unasked. Looked at just before it is used, as
// its watch may not have run yet.
bool still_quiet(asio::ip::tcp::socket& socket) {
    char byte;
    const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Kept-alive connections to the local services, the longest idle first. One
// pool per io_context, so a connection is only used on the context its
// socket belongs to, and the pool goes (with its sockets) when the context
// shuts down. Each idle connection is watched: the service's close (or
// anything it sends unasked) closes it at once, and a sweep closes those
// idle past their limit.
class IdleConnections : public asio::execution_context::service {
public:
    using key_type = IdleConnections;
    static asio::execution_context::id id;

    explicit IdleConnections(asio::execution_context& context) : asio::execution_context::service(context) {}

    std::unique_ptr<Connection> take(std::uint16_t port) {
        for (;;) {
            std::unique_ptr<Connection> connection;
            {
                std::lock_guard lock(mutex_);
                auto found = std::find_if(idle_.rbegin(), idle_.rend(),
                                          [port](const Idle& idle) { return idle.connection->port == port; });
                if (found == idle_.rend()) return nullptr;
                connection = std::move(found->connection);
                idle_.erase(std::next(found).base());
            }
            boost::system::error_code ignored;
            connection->stream.socket().cancel(ignored);
            if (Clock::now() - connection->idle_since < connection->idle_limit &&
                still_quiet(connection->stream.socket()))
                return connection;
        }
    }

    void give(std::unique_ptr<Connection> connection) {
        std::unique_ptr<Connection> evicted;
        std::lock_guard lock(mutex_);
        if (connection->max_idle == 0) return;
        if (idle_.size() >= connection->max_idle) {
            evicted = std::move(idle_.front().connection);
            idle_.erase(idle_.begin());
        }
        const auto ticket = next_ticket_++;
        connection->idle_since = Clock::now();
        connection->stream.expires_never();
        connection->stream.socket().async_receive(asio::buffer(&connection->peeked, 1), asio::socket_base::message_peek,
                                                  [this, ticket](const boost::system::error_code& ec, std::size_t) {
            if (ec != asio::error::operation_aborted) drop(ticket);
        });
        sweep_by(connection->idle_since + connection->idle_limit, connection->stream.get_executor());
        idle_.push_back(Idle{ticket, std::move(connection)});
    }

    void close_all() {
        std::vector<Idle> closing;
        std::optional<asio::steady_timer> sweep;
        {
            std::lock_guard lock(mutex_);
            closing.swap(idle_);
            sweep.swap(sweep_);
        }
    }

private:
    struct Idle {
        std::uint64_t ticket;
        std::unique_ptr<Connection> connection;
    };

    void shutdown() override { close_all(); }

    void drop(std::uint64_t ticket) {
        std::unique_ptr<Connection> closing;
        std::lock_guard lock(mutex_);
        auto found = std::find_if(idle_.begin(), idle_.end(),
                                  [ticket](const Idle& idle) { return idle.ticket == ticket; });
        if (found == idle_.end()) return;
        closing = std::move(found->connection);
        idle_.erase(found);
    }

    // Has the sweep run by `when` at the latest. Called with the lock held.
    void sweep_by(Clock::time_point when, const asio::any_io_executor& executor) {
        if (!sweep_) sweep_.emplace(executor, Clock::time_point::max());
        if (sweep_->expiry() <= when) return;
        sweep_->expires_at(when);
        sweep_->async_wait([this](const boost::system::error_code& ec) {
            if (!ec) sweep();
        });
    }

    void sweep() {
        std::vector<std::unique_ptr<Connection>> closing;
        std::lock_guard lock(mutex_);
        if (!sweep_) return;
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        std::erase_if(idle_, [&](Idle& idle) {
            const auto expiry = idle.connection->idle_since + idle.connection->idle_limit;
            if (expiry > now) {
                next = std::min(next, expiry);
                return false;
            }
            closing.push_back(std::move(idle.connection));
            return true;
        });
        sweep_->expires_at(Clock::time_point::max());
        if (next != Clock::time_point::max()) sweep_by(next, sweep_->get_executor());
    }

    std::mutex mutex_;
    std::vector<Idle> idle_;
    std::uint64_t next_ticket_ = 0;
    std::optional<asio::steady_timer> sweep_;
};

asio::execution_context::id IdleConnections::id;

asio::execution_context& context_of(const asio::any_io_executor& executor) {
    return asio::query(executor, asio::execution::context);
}

// Only a context that already holds sockets gets a pool, so that the pool
// is shut down before the sockets' own services.
std::unique_ptr<Connection> take_idle(const asio::any_io_executor& executor, std::uint16_t port) {
    auto& context = context_of(executor);
    if (!asio::has_service<IdleConnections>(context)) return nullptr;
    return asio::use_service<IdleConnections>(context).take(port);
}

void give_idle(std::unique_ptr<Connection> connection) {
    auto& context = context_of(connection->stream.get_executor());
    asio::use_service<IdleConnections>(context).give(std::move(connection));
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

LoopbackError failure(std::string_view what, const boost::system::error_code& ec) {
    return LoopbackError{false, std::string(what) + ": " + ec.message()};
}

// 100 Continue, 103 Early Hints and the like precede the answer; 101 is one.
bool is_interim(unsigned status) { return status >= 100 && status < 200 && status != 101; }

bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// As clients do: 303, and 301 or 302 after a POST, go on as GET without a body.
bool redirect_drops_body(unsigned status, std::string_view method) {
    return status == 303 || ((status == 301 || status == 302) && method == "POST");
}

// A streamed body is read in blocks of this size, and its first block kept.
constexpr std::size_t block_bytes = 64 * 1024;

// The request as it goes out. Its body is `request.body` alone, or that
// first block and then what `request.body_stream` still holds.
struct Outgoing {
    LoopbackRequest request;
    std::optional<std::uint64_t> length;  // the whole body's; none: sent chunked
    bool streamed_on = false;             // more than the kept first block was read
    Clock::time_point deadline;

    bool streams() const { return request.body_stream != nullptr; }
    // Nothing of the body is gone that could not be sent once more.
    bool replayable() const { return !streamed_on; }
};

LoopbackError body_failure(const BodyReadError& error) {
    return LoopbackError{.message = error.reason, .body_failed = true};
}

// Reads a streamed body's first block; one that holds the whole body is
// sent as a body held whole.
Task<std::expected<void, LoopbackError>> take_first_block(Outgoing& out) {
    auto& stream = out.request.body_stream;
    if (!stream) {
        out.length = out.request.body.size();
        co_return std::expected<void, LoopbackError>{};
    }
    out.length = stream->content_length;
    if (!out.length || *out.length > 0) {
        auto got = co_await stream->read(out.request.body, block_bytes);
        if (!got) co_return std::unexpected(body_failure(got.error()));
        if (*got == 0) out.length = out.request.body.size();
    }
    if (out.length && *out.length == out.request.body.size()) stream.reset();
    co_return std::expected<void, LoopbackError>{};
}

struct SendFailure {
    LoopbackError error;
    bool may_retry = false;  // the service took nothing of it: on a kept-alive connection it had closed
};

// Why sending stopped: the request's own fault (its body, a TRACE with one)
// ends the exchange; after a write the service did not take, an answer it
// gave before it stopped reading is still to be read.
struct SendStop {
    LoopbackError error;
    bool answer_may_follow = false;
};

// The request's head as one text. Host is the target's; a body is framed as
// Beast's prepare_payload would: Content-Length for a body, and for an empty
// one of POST, PUT and OPTIONS; chunked for a streamed body of no length.
std::expected<void, LoopbackError> write_request_head(std::string& out, const Outgoing& outgoing) {
    const auto& request = outgoing.request;
    const auto& method = request.method;
    const bool chunked = !outgoing.length;
    const bool has_body = chunked || *outgoing.length > 0;
    if (method == "TRACE" && has_body) return std::unexpected(LoopbackError{false, "a TRACE request carries no body"});
    const bool sized = !chunked && (has_body || method == "POST" || method == "PUT" || method == "OPTIONS");
    out.clear();
    out.append(method).append(" ").append(request.target).append(" HTTP/1.1\r\n");
    for (const auto& field : request.headers.fields()) {
        if (util::ascii_iequals(field.name, "host") || util::ascii_iequals(field.name, forwarded_field) ||
            ((sized || chunked) && (util::ascii_iequals(field.name, "content-length") ||
                                    util::ascii_iequals(field.name, "transfer-encoding"))))
            continue;
        out.append(field.name).append(": ").append(field.value).append("\r\n");
    }
    out.append("Host: 127.0.0.1:").append(std::to_string(request.port)).append("\r\n");
    out.append(forwarded_field).append(": 1\r\n");
    if (sized) out.append("Content-Length: ").append(std::to_string(*outgoing.length)).append("\r\n");
    if (chunked) out.append("Transfer-Encoding: chunked\r\n");
    out.append("\r\n");
    return {};
}

// Writes one block of the body, in its chunk's framing when the body is chunked.
Task<boost::system::error_code> write_block(Connection& connection, std::string_view block, bool chunked,
                                            std::string_view before = {}) {
    char size_line[24];
    std::size_t size_bytes = 0;
    if (chunked && !block.empty())
        size_bytes = static_cast<std::size_t>(std::snprintf(size_line, sizeof size_line, "%zx\r\n", block.size()));
    static constexpr std::string_view chunk_end = "\r\n";
    const std::array<asio::const_buffer, 4> out{asio::buffer(before), asio::buffer(size_line, size_bytes),
                                                asio::buffer(block),
                                                asio::buffer(chunk_end.data(), size_bytes ? chunk_end.size() : 0)};
    connection.stream.expires_at(connection.deadline);
    auto [error, written] = co_await asio::async_write(connection.stream, out, util::use_tuple);
    co_return error;
}

// Sends the request: its head with the body's first block in one write, then
// the rest of a streamed body as it is read, each block written before the
// next is read. Time spent waiting for the body's blocks is added to the
// deadline: it is the client's, bounded by the body's own pace.
Task<std::expected<void, SendStop>> send_request(Connection& connection, Outgoing& out) {
    if (auto head = write_request_head(connection.request_head, out); !head)
        co_return std::unexpected(SendStop{std::move(head.error()), false});
    const bool chunked = !out.length;
    if (auto error = co_await write_block(connection, out.request.body, chunked, connection.request_head))
        co_return std::unexpected(SendStop{failure("error sending request", error), true});
    if (out.streams()) {
        std::string block;
        for (;;) {
            block.clear();
            const auto waited_from = Clock::now();
            auto got = co_await out.request.body_stream->read(block, block_bytes);
            connection.deadline += Clock::now() - waited_from;
            if (!got) co_return std::unexpected(SendStop{body_failure(got.error()), false});
            if (*got == 0) break;
            out.streamed_on = true;
            if (auto error = co_await write_block(connection, block, chunked))
                co_return std::unexpected(SendStop{failure("error sending request", error), true});
        }
        if (chunked) {
            static constexpr std::string_view last_chunk = "0\r\n\r\n";
            if (auto error = co_await write_block(connection, {}, false, last_chunk))
                co_return std::unexpected(SendStop{failure("error sending request", error), true});
        }
    }
    connection.sent_whole = true;
    co_return std::expected<void, SendStop>{};
}

// Sends the request on an open connection and reads the answer's head. When
// sending failed, an answer the service gave before it stopped reading is
// still the answer.
Task<std::expected<void, SendFailure>> send_and_read_head(Connection& connection, Outgoing& out) {
    auto sent = co_await send_request(connection, out);
    if (!sent && !sent.error().answer_may_follow)
        co_return std::unexpected(SendFailure{std::move(sent.error().error), false});
    for (bool interim_came = false;; interim_came = true) {
        if (out.request.method == "HEAD") connection.parser->skip(true);
        connection.stream.expires_at(connection.deadline);
        auto [read_error, read] = co_await bhttp::async_read_header(connection.stream, connection.buffer,
                                                                    *connection.parser, util::use_tuple);
        if (read_error) {
            const bool nothing_came = !interim_came && !connection.parser->got_some();
            // After a failed write its error says more than the read's.
            auto error = failure("error reading response", read_error);
            if (!sent) error = std::move(sent.error().error);
            co_return std::unexpected(SendFailure{std::move(error), nothing_came && out.replayable()});
        }
        if (!is_interim(connection.parser->get().result_int())) co_return std::expected<void, SendFailure>{};
        connection.new_parser();
    }
}

using Connected = std::expected<std::unique_ptr<Connection>, LoopbackError>;

// Connects (or takes a kept-alive connection), sends the request and reads the answer's head.
Task<Connected> exchange_head(Outgoing& out, const LoopbackLimits& limits) {
    auto executor = co_await asio::this_coro::executor;
    const auto& request = out.request;
    if (auto kept = take_idle(executor, request.port)) {
        kept->start_exchange(out.deadline, limits);
        auto sent = co_await send_and_read_head(*kept, out);
        if (sent) {
            out.deadline = kept->deadline;
            co_return std::move(kept);
        }
        if (!sent.error().may_retry) co_return std::unexpected(std::move(sent.error().error));
        // The service closed it before it took the request: once more on a new connection.
    }
    auto connection = std::make_unique<Connection>(executor, request.port);
    connection->start_exchange(out.deadline, limits);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), request.port);
    connection->stream.expires_at(std::min(out.deadline, Clock::now() + limits.connect));
    auto [connect_error] = co_await connection->stream.async_connect(endpoint, util::use_tuple);
    if (connect_error) co_return std::unexpected(connect_failure(request.port, request.target));
    // A streamed body goes out in several writes; with Nagle's algorithm a
    // short last one would wait for the service's delayed acknowledgement.
    boost::system::error_code ignored;
    connection->stream.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    auto sent = co_await send_and_read_head(*connection, out);
    if (!sent) co_return std::unexpected(std::move(sent.error().error));
    out.deadline = connection->deadline;
    co_return std::move(connection);
}

LoopbackHead head_of(const bhttp::response_parser<bhttp::string_body>& parser) {
    LoopbackHead head;
    head.status = parser.get().result_int();
    for (const auto& field : parser.get()) head.headers.add(lower(field.name_string()), std::string(field.value()));
    return head;
}

}  // namespace

LoopbackError connect_failure(std::uint16_t port, std::string_view target) {
    return LoopbackError{
        true, "error sending request for url (http://127.0.0.1:" + std::to_string(port) + std::string(target) + ")"};
}

void close_idle_connections(asio::execution_context& context) {
    if (asio::has_service<IdleConnections>(context)) asio::use_service<IdleConnections>(context).close_all();
}

std::string same_port_redirect(std::string_view location, std::uint16_t port) {
    if (location.starts_with("/") && !location.starts_with("//")) return std::string(location);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    if (!location.starts_with(origin)) return {};
    auto rest = location.substr(origin.size());
    if (rest.empty()) return "/";
    if (rest.front() == '/') return std::string(rest);
    if (rest.front() == '?') return "/" + std::string(rest);
    return {};
}

LoopbackExchange::LoopbackExchange(std::unique_ptr<Connection> connection, LoopbackHead head)
    : connection_(std::move(connection)), head_(std::move(head)), deadline_(connection_->deadline) {}

LoopbackExchange::~LoopbackExchange() = default;

Task<std::expected<std::unique_ptr<LoopbackExchange>, LoopbackError>> LoopbackExchange::start(LoopbackRequest request,
                                                                                              LoopbackLimits limits) {
    Outgoing out{std::move(request)};
    if (auto first = co_await take_first_block(out); !first) co_return std::unexpected(std::move(first.error()));
    out.deadline = Clock::now() + limits.total;
    for (int redirects = 0;; ++redirects) {
        auto connection = co_await exchange_head(out, limits);
        if (!connection) co_return std::unexpected(std::move(connection.error()));
        auto head = head_of(*(*connection)->parser);
        const bool drops_body = redirect_drops_body(head.status, out.request.method);
        // A streamed body is gone: a redirect that would send it again is the answer.
        auto next = is_redirect(head.status) && (drops_body || !out.streams())
                        ? same_port_redirect(head.headers.get("location").value_or(""), out.request.port)
                        : std::string();
        if (next.empty()) {
            std::unique_ptr<LoopbackExchange> exchange(new LoopbackExchange(std::move(*connection), std::move(head)));
            co_return exchange;
        }
        if (redirects == limits.max_redirects) co_return std::unexpected(LoopbackError{false, "too many redirects"});
        if (drops_body) {
            if (out.request.method != "HEAD") out.request.method = "GET";
            out.request.body.clear();
            out.request.body_stream.reset();
            out.length = 0;
            out.streamed_on = false;
            out.request.headers.remove("content-type");
            out.request.headers.remove("content-length");
        }
        out.request.target = std::move(next);
    }
}

Task<std::expected<std::size_t, LoopbackError>> LoopbackExchange::read_some(std::string& out) {
    if (!connection_) co_return std::size_t{0};
    auto& c = *connection_;
    for (;;) {
        // Bytes parsed with the head are passed on before anything more is awaited.
        auto& body = c.parser->get().body();
        if (!body.empty()) {
            out += body;
            auto n = body.size();
            body.clear();
            co_return n;
        }
        if (c.parser->is_done()) break;
        c.stream.expires_at(c.deadline);
        auto [error, read] = co_await bhttp::async_read_some(c.stream, c.buffer, *c.parser, util::use_tuple);
        if (error) co_return std::unexpected(failure("error reading body", error));
    }
    finish();
    co_return std::size_t{0};
}

std::optional<std::string> LoopbackExchange::take_body_if_complete() {
    if (!connection_) return std::nullopt;
    auto& c = *connection_;
    // Only what the head's read left in the buffer is parsed; a fault in it is
    // left for read_some to report.
    while (!c.parser->is_done() && c.buffer.size() > 0) {
        boost::system::error_code ec;
        auto used = c.parser->put(c.buffer.data(), ec);
        if (ec) return std::nullopt;
        c.buffer.consume(used);
        if (used == 0) break;
    }
    if (!c.parser->is_done()) return std::nullopt;
    std::string body = std::move(c.parser->get().body());
    finish();
    return body;
}

void LoopbackExchange::finish() {
    // Bytes after the answer would be taken for the next request's answer;
    // after a switch of protocols the connection no longer speaks HTTP; a
    // request not sent to its end left the service reading it.
    if (connection_ && connection_->sent_whole && connection_->parser->keep_alive() &&
        connection_->buffer.size() == 0 && head_.status != 101)
        give_idle(std::move(connection_));
    connection_.reset();
}

}  // namespace kestrova::http
