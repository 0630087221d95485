#include "http/loopback_client.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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
    // This exchange's: its time, enforced by the watchdog, which closes the
    // connection once the time is up. Time spent waiting for a streamed
    // request body is added to it, also while the wait lasts.
    Clock::time_point deadline;
    std::optional<Clock::time_point> body_wait_since;
    asio::steady_timer watchdog;
    std::uint64_t exchange = 0;  // counts exchanges, so that a late watchdog knows its own
    bool timed_out = false;
    std::uint64_t written = 0;                  // bytes of the request written
    bool sent_whole = false;                    // the request went out to its end
    bool uploading = false;                     // its body is being written, beside the answer's reading
    std::optional<LoopbackError> body_failure;  // the request's own body failed meanwhile
    std::uint16_t port = 0;
    // While it waits in the pool.
    Clock::time_point idle_since;
    std::chrono::milliseconds idle_limit{};
    std::size_t max_idle = 0;
    char peeked = 0;  // what the watch on an idle connection looks at

    // An empty buffer would be read into 512 bytes at a time, and a body
    // relayed in blocks of that size.
    Connection(asio::any_io_executor executor, std::uint16_t port) : stream(executor), watchdog(executor), port(port) {
        buffer.reserve(read_bytes);
    }
    static constexpr std::size_t read_bytes = 32 * 1024;

    // Each exchange reads its answer with a parser of its own.
    void start_exchange(Clock::time_point exchange_deadline, const LoopbackLimits& limits) {
        deadline = exchange_deadline;
        body_wait_since.reset();
        ++exchange;
        timed_out = false;
        written = 0;
        sent_whole = false;
        body_failure.reset();
        idle_limit = limits.idle;
        max_idle = limits.max_idle;
        new_parser();
    }
    // A parser for the next head: the answer's, or one after an interim answer.
    void new_parser() {
        parser.emplace();
        parser->body_limit(boost::none);
    }
    Clock::time_point current_deadline() const {
        return body_wait_since ? deadline + (Clock::now() - *body_wait_since) : deadline;
    }
    // The exchange is over for the watchdog, also one already on its way.
    void stop_watch() {
        ++exchange;
        watchdog.cancel();
    }
    // Ends the exchange's use of the connection, an upload still running included.
    void close() {
        stop_watch();
        boost::system::error_code ignored;
        stream.socket().close(ignored);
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

    std::shared_ptr<Connection> take(std::uint16_t port) {
        for (;;) {
            std::shared_ptr<Connection> connection;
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

    void give(std::shared_ptr<Connection> connection) {
        std::shared_ptr<Connection> evicted;
        std::lock_guard lock(mutex_);
        if (connection->max_idle == 0) return;
        if (idle_.size() >= connection->max_idle) {
            evicted = std::move(idle_.front().connection);
            idle_.erase(idle_.begin());
        }
        const auto ticket = next_ticket_++;
        connection->idle_since = Clock::now();
        connection->stop_watch();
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
        std::shared_ptr<Connection> connection;
    };

    void shutdown() override { close_all(); }

    void drop(std::uint64_t ticket) {
        std::shared_ptr<Connection> closing;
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
        std::vector<std::shared_ptr<Connection>> closing;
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
std::shared_ptr<Connection> take_idle(const asio::any_io_executor& executor, std::uint16_t port) {
    auto& context = context_of(executor);
    if (!asio::has_service<IdleConnections>(context)) return nullptr;
    return asio::use_service<IdleConnections>(context).take(port);
}

void give_idle(std::shared_ptr<Connection> connection) {
    auto& context = context_of(connection->stream.get_executor());
    asio::use_service<IdleConnections>(context).give(std::move(connection));
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The error of an operation on the connection; one the watchdog ended is a timeout.
LoopbackError failure(const Connection& connection, std::string_view what, boost::system::error_code ec) {
    if (connection.timed_out) ec = beast::error::timeout;
    return LoopbackError{false, std::string(what) + ": " + ec.message()};
}

// Closes the connection once the exchange's time is up; the time may have
// moved later meanwhile. A late wake of an exchange that ended does nothing.
void watch_deadline(const std::shared_ptr<Connection>& connection) {
    connection->watchdog.expires_at(connection->current_deadline());
    connection->watchdog.async_wait([weak = std::weak_ptr<Connection>(connection),
                                     exchange = connection->exchange](const boost::system::error_code& ec) {
        auto c = weak.lock();
        if (ec || !c || c->exchange != exchange) return;
        if (Clock::now() < c->current_deadline()) return watch_deadline(c);
        c->timed_out = true;
        c->close();
    });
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

// Whether a request that a service may have read can go to it once more.
bool safe_to_repeat(const LoopbackRequest& request) {
    const auto& method = request.method;
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE" ||
           request.headers.contains("idempotency-key");
}

// A body is read and written in blocks of this size, and a streamed body's first block kept.
constexpr std::size_t block_bytes = 64 * 1024;

LoopbackError body_failure(std::string reason) {
    return LoopbackError{.message = std::move(reason), .body_failed = true};
}

// The request's body as it goes out: held (read again from any offset) or
// streamed (its first block kept, the rest read once, in order). Shared by
// the exchange and its upload, which may outlive it.
struct BodyFeed {
    std::shared_ptr<const HeldBody> held;
    std::shared_ptr<BodySource> stream;
    std::string first_block;
    std::uint64_t length = 0;
    bool streamed_on = false;  // more of the stream than its first block was read

    // Nothing of the body is gone that could not be sent once more.
    bool replayable() const { return !streamed_on; }
    // Appends the block that begins at `offset`; a streamed body is read on
    // only from where it was left.
    Task<std::expected<std::size_t, LoopbackError>> read(std::uint64_t offset, std::string& out) {
        if (offset >= length) co_return std::size_t{0};
        if (held) {
            auto got = held->read_at(offset, out, block_bytes);
            if (!got) co_return std::unexpected(body_failure(std::move(got.error())));
            co_return *got;
        }
        if (offset < first_block.size()) {
            const auto n = first_block.size() - static_cast<std::size_t>(offset);
            out.append(first_block, static_cast<std::size_t>(offset), n);
            co_return n;
        }
        streamed_on = true;
        auto got = co_await stream->read(out, block_bytes);
        if (!got) co_return std::unexpected(body_failure(std::move(got.error().reason)));
        if (*got == 0) co_return std::unexpected(body_failure("the body ended before its length"));
        co_return *got;
    }
};

// The request as it goes out.
struct Outgoing {
    LoopbackRequest request;
    std::shared_ptr<BodyFeed> body = std::make_shared<BodyFeed>();
    Clock::time_point deadline;
};

// Reads a streamed body's first block; one that holds the whole body is
// sent as a body held whole.
Task<std::expected<void, LoopbackError>> take_first_block(Outgoing& out) {
    auto& feed = *out.body;
    feed.held = std::move(out.request.body);
    feed.stream = std::move(out.request.body_stream);
    if (!feed.stream) {
        feed.length = feed.held ? feed.held->size() : 0;
        co_return std::expected<void, LoopbackError>{};
    }
    if (!feed.stream->content_length) co_return std::unexpected(body_failure("a streamed body needs its length"));
    feed.length = *feed.stream->content_length;
    if (feed.length > 0) {
        auto got = co_await feed.stream->read(feed.first_block, block_bytes);
        if (!got) co_return std::unexpected(body_failure(std::move(got.error().reason)));
        if (*got == 0) co_return std::unexpected(body_failure("the body ended before its length"));
    }
    if (feed.length == feed.first_block.size()) {
        feed.held = std::make_shared<const HeldBody>(std::move(feed.first_block));
        feed.stream.reset();
    }
    co_return std::expected<void, LoopbackError>{};
}

struct SendFailure {
    LoopbackError error;
    bool may_retry = false;  // on a kept-alive connection, it can go once more
};

// The request's head as one text. Host is the target's; a body is framed as
// Beast's prepare_payload would: Content-Length for a body, and for an empty
// one of POST, PUT and OPTIONS.
std::expected<void, LoopbackError> write_request_head(std::string& out, const LoopbackRequest& request,
                                                      std::uint64_t length) {
    const auto& method = request.method;
    if (method == "TRACE" && length > 0)
        return std::unexpected(LoopbackError{false, "a TRACE request carries no body"});
    const bool sized = length > 0 || method == "POST" || method == "PUT" || method == "OPTIONS";
    out.clear();
    out.append(method).append(" ").append(request.target).append(" HTTP/1.1\r\n");
    for (const auto& field : request.headers.fields()) {
        if (util::ascii_iequals(field.name, "host") || util::ascii_iequals(field.name, forwarded_field) ||
            util::ascii_iequals(field.name, "transfer-encoding") ||
            (sized && util::ascii_iequals(field.name, "content-length")))
            continue;
        out.append(field.name).append(": ").append(field.value).append("\r\n");
    }
    out.append("Host: 127.0.0.1:").append(std::to_string(request.port)).append("\r\n");
    out.append(forwarded_field).append(": 1\r\n");
    if (sized) out.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
    out.append("\r\n");
    return {};
}

// A held body goes to the socket as fast as the service takes it, straight
// from its file. Answers how far it got: the service may stop reading.
Task<std::uint64_t> upload_held(Connection& c, const HeldBody& body, std::uint64_t offset) {
    auto& socket = c.stream.socket();
    boost::system::error_code ignored;
    socket.native_non_blocking(true, ignored);
    while (offset < body.size() && socket.is_open()) {
        auto sent = body.send_at(socket.native_handle(), offset);
        if (sent) {
            offset += *sent;
            c.written += *sent;
            continue;
        }
        if (sent.error() != EAGAIN) break;
        auto [wait_error] = co_await socket.async_wait(asio::ip::tcp::socket::wait_write, util::use_tuple);
        if (wait_error) break;
    }
    co_return offset;
}

// A streamed body, block by block as it comes. Time spent waiting for its
// blocks is added to the exchange's: it is the client's, bounded by the
// body's own pace. A body that fails ends the exchange. Answers how far it got.
Task<std::uint64_t> upload_streamed(Connection& c, BodyFeed& body, std::uint64_t offset) {
    std::string block;
    while (offset < body.length && c.stream.socket().is_open()) {
        block.clear();
        c.body_wait_since = Clock::now();
        auto got = co_await body.read(offset, block);
        c.deadline = c.current_deadline();
        c.body_wait_since.reset();
        if (!got) {
            c.body_failure = std::move(got.error());
            c.close();
            break;
        }
        auto [error, written] = co_await asio::async_write(c.stream, asio::buffer(block), util::use_tuple);
        c.written += written;
        if (error) break;
        offset += *got;
    }
    co_return offset;
}

// Writes the body from `offset` on while the answer is read. A service that
// stops reading ends it; its answer still comes.
Task<void> upload(std::shared_ptr<Connection> connection, std::shared_ptr<BodyFeed> body, std::uint64_t offset) {
    auto& c = *connection;
    if (body->held)
        offset = co_await upload_held(c, *body->held, offset);
    else
        offset = co_await upload_streamed(c, *body, offset);
    c.sent_whole = offset == body->length;
    c.uploading = false;
}

// Sends the request on an open connection and reads the answer's head. What
// does not go out in the first write is written by an upload of its own
// meanwhile. When sending failed, an answer the service gave before it
// stopped reading is still the answer.
Task<std::expected<void, SendFailure>> send_and_read_head(const std::shared_ptr<Connection>& connection,
                                                          Outgoing& out) {
    auto& c = *connection;
    auto& body = *out.body;
    if (auto head = write_request_head(c.request_head, out.request, body.length); !head)
        co_return std::unexpected(SendFailure{std::move(head.error()), false});
    std::string first;
    if (auto got = co_await body.read(0, first); !got) co_return std::unexpected(SendFailure{std::move(got.error())});
    watch_deadline(connection);
    const std::array<asio::const_buffer, 2> request{asio::buffer(c.request_head), asio::buffer(first)};
    auto [write_error, written] = co_await asio::async_write(c.stream, request, util::use_tuple);
    c.written = written;
    if (!write_error && first.size() < body.length) {
        c.uploading = true;
        asio::co_spawn(c.stream.get_executor(), upload(connection, out.body, first.size()), asio::detached);
    } else {
        c.sent_whole = !write_error;
    }
    for (bool interim_came = false;; interim_came = true) {
        if (out.request.method == "HEAD") c.parser->skip(true);
        auto [read_error, read] = co_await bhttp::async_read_header(c.stream, c.buffer, *c.parser, util::use_tuple);
        if (c.body_failure) co_return std::unexpected(SendFailure{*c.body_failure});
        if (read_error) {
            const bool nothing_came = !interim_came && !c.parser->got_some();
            const bool may_retry = nothing_came &&
                                   (c.written == 0 || (safe_to_repeat(out.request) && body.replayable()));
            // After a failed write its error says more than the read's.
            auto error = write_error ? failure(c, "error sending request", write_error)
                                     : failure(c, "error reading response", read_error);
            c.close();
            co_return std::unexpected(SendFailure{std::move(error), may_retry});
        }
        if (!is_interim(c.parser->get().result_int())) co_return std::expected<void, SendFailure>{};
        c.new_parser();
    }
}

using Connected = std::expected<std::shared_ptr<Connection>, LoopbackError>;

// Connects (or takes a kept-alive connection), sends the request and reads the answer's head.
Task<Connected> exchange_head(Outgoing& out, const LoopbackLimits& limits) {
    auto executor = co_await asio::this_coro::executor;
    const auto& request = out.request;
    if (auto kept = take_idle(executor, request.port)) {
        kept->start_exchange(out.deadline, limits);
        auto sent = co_await send_and_read_head(kept, out);
        if (sent) {
            out.deadline = kept->deadline;
            co_return std::move(kept);
        }
        if (!sent.error().may_retry) co_return std::unexpected(std::move(sent.error().error));
        // The service closed it before it took the request, or the request can go again: once more on a new
        // connection.
    }
    auto connection = std::make_shared<Connection>(executor, request.port);
    connection->start_exchange(out.deadline, limits);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), request.port);
    connection->stream.expires_at(std::min(out.deadline, Clock::now() + limits.connect));
    auto [connect_error] = co_await connection->stream.async_connect(endpoint, util::use_tuple);
    if (connect_error) co_return std::unexpected(connect_failure(request.port, request.target));
    connection->stream.expires_never();
    // A long body goes out in several writes; with Nagle's algorithm a
    // short last one would wait for the service's delayed acknowledgement.
    boost::system::error_code ignored;
    connection->stream.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    auto sent = co_await send_and_read_head(connection, out);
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

LoopbackExchange::LoopbackExchange(std::shared_ptr<Connection> connection, LoopbackHead head)
    : connection_(std::move(connection)), head_(std::move(head)), deadline_(connection_->deadline) {}

LoopbackExchange::~LoopbackExchange() {
    if (connection_) connection_->close();
}

std::chrono::steady_clock::time_point LoopbackExchange::deadline() const {
    return connection_ ? connection_->current_deadline() : deadline_;
}

bool LoopbackExchange::sending() const { return connection_ && connection_->uploading; }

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
        auto next = is_redirect(head.status) && (drops_body || !out.body->stream)
                        ? same_port_redirect(head.headers.get("location").value_or(""), out.request.port)
                        : std::string();
        if (next.empty()) {
            std::unique_ptr<LoopbackExchange> exchange(new LoopbackExchange(std::move(*connection), std::move(head)));
            co_return exchange;
        }
        (*connection)->close();
        if (redirects == limits.max_redirects) co_return std::unexpected(LoopbackError{false, "too many redirects"});
        if (drops_body) {
            if (out.request.method != "HEAD") out.request.method = "GET";
            out.body = std::make_shared<BodyFeed>();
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
        auto [error, read] = co_await bhttp::async_read_some(c.stream, c.buffer, *c.parser, util::use_tuple);
        if (error) co_return std::unexpected(failure(c, "error reading body", error));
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
    deadline_ = connection_->deadline;
    // Bytes after the answer would be taken for the next request's answer;
    // after a switch of protocols the connection no longer speaks HTTP; a
    // request not sent to its end left the service reading it.
    auto& c = *connection_;
    if (c.sent_whole && !c.uploading && c.parser->keep_alive() && c.buffer.size() == 0 && head_.status != 101)
        give_idle(std::move(connection_));
    else
        c.close();
    connection_.reset();
}

}  // namespace kestrova::http
