#include "http/loopback_client.hpp"

#include <array>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/query.hpp>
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
    Clock::time_point idle_since;

    // An empty buffer would be read into 512 bytes at a time, and a body
    // relayed in pieces of that size.
    Connection(asio::any_io_executor executor, std::uint16_t port) : stream(executor), port(port) {
        buffer.reserve(read_bytes);
    }
    static constexpr std::size_t read_bytes = 32 * 1024;

    // Each exchange reads its answer with a parser of its own.
    void start_exchange(Clock::time_point exchange_deadline) {
        deadline = exchange_deadline;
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

// A connection that is idle for longer than this is not used again: the
// service has likely closed it.
constexpr auto idle_limit = std::chrono::seconds(30);
constexpr std::size_t max_idle_per_port = 64;

// Kept-alive connections to the local services, by port. One pool per
// io_context, so a connection is only used on the context its socket belongs
// to, and the pool goes (with its sockets) when the context shuts down.
class IdleConnections : public asio::execution_context::service {
public:
    using key_type = IdleConnections;
    static asio::execution_context::id id;

    explicit IdleConnections(asio::execution_context& context) : asio::execution_context::service(context) {}

    std::unique_ptr<Connection> take(std::uint16_t port) {
        std::lock_guard lock(mutex_);
        auto found = idle_.find(port);
        if (found == idle_.end()) return nullptr;
        auto& idle = found->second;
        while (!idle.empty()) {
            auto connection = std::move(idle.back());
            idle.pop_back();
            if (Clock::now() - connection->idle_since < idle_limit) return connection;
        }
        return nullptr;
    }

    void give(std::unique_ptr<Connection> connection) {
        std::lock_guard lock(mutex_);
        auto& idle = idle_[connection->port];
        if (idle.size() >= max_idle_per_port) return;
        connection->idle_since = Clock::now();
        idle.push_back(std::move(connection));
    }

private:
    void shutdown() override {
        std::lock_guard lock(mutex_);
        idle_.clear();
    }

    std::mutex mutex_;
    std::unordered_map<std::uint16_t, std::vector<std::unique_ptr<Connection>>> idle_;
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

using Connected = std::expected<std::unique_ptr<Connection>, LoopbackError>;

struct SendFailure {
    LoopbackError error;
    bool may_retry = false;  // on a kept-alive connection the service had closed
};

bool idempotent(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE" || method == "PUT" ||
           method == "DELETE";
}

// The request's head as one text, written with the body in a single send.
// Host is the target's; Content-Length is set as Beast's prepare_payload
// would: for a body, and for an empty one of POST, PUT and OPTIONS.
std::expected<void, LoopbackError> write_request_head(std::string& out, const LoopbackRequest& request) {
    const auto& method = request.method;
    if (method == "TRACE" && !request.body.empty())
        return std::unexpected(LoopbackError{false, "a TRACE request carries no body"});
    const bool sized = !request.body.empty() || method == "POST" || method == "PUT" || method == "OPTIONS";
    out.clear();
    out.append(method).append(" ").append(request.target).append(" HTTP/1.1\r\n");
    for (const auto& field : request.headers.fields()) {
        if (util::ascii_iequals(field.name, "host") || util::ascii_iequals(field.name, forwarded_field) ||
            (sized && util::ascii_iequals(field.name, "content-length")))
            continue;
        out.append(field.name).append(": ").append(field.value).append("\r\n");
    }
    out.append("Host: 127.0.0.1:").append(std::to_string(request.port)).append("\r\n");
    out.append(forwarded_field).append(": 1\r\n");
    if (sized) out.append("Content-Length: ").append(std::to_string(request.body.size())).append("\r\n");
    out.append("\r\n");
    return {};
}

// Sends the request on an open connection and reads the answer's head.
Task<std::expected<void, SendFailure>> send_and_read_head(Connection& connection, const LoopbackRequest& request) {
    if (auto head = write_request_head(connection.request_head, request); !head)
        co_return std::unexpected(SendFailure{std::move(head.error()), false});
    const std::array<asio::const_buffer, 2> out{asio::buffer(connection.request_head), asio::buffer(request.body)};
    connection.stream.expires_at(connection.deadline);
    auto [write_error, written] = co_await asio::async_write(connection.stream, out, util::use_tuple);
    if (write_error) co_return std::unexpected(SendFailure{failure("error sending request", write_error), true});
    for (bool interim_came = false;; interim_came = true) {
        if (request.method == "HEAD") connection.parser->skip(true);
        auto [read_error, read] = co_await bhttp::async_read_header(connection.stream, connection.buffer,
                                                                    *connection.parser, util::use_tuple);
        if (read_error) {
            const bool nothing_came = !interim_came && !connection.parser->got_some();
            co_return std::unexpected(
                SendFailure{failure("error reading response", read_error), nothing_came && idempotent(request.method)});
        }
        if (!is_interim(connection.parser->get().result_int())) co_return std::expected<void, SendFailure>{};
        connection.new_parser();
    }
}

// Connects (or takes a kept-alive connection), sends the request and reads the answer's head.
Task<Connected> exchange_head(const LoopbackRequest& request, const LoopbackLimits& limits,
                              Clock::time_point deadline) {
    auto executor = co_await asio::this_coro::executor;
    if (auto kept = take_idle(executor, request.port)) {
        kept->start_exchange(deadline);
        auto sent = co_await send_and_read_head(*kept, request);
        if (sent) co_return std::move(kept);
        if (!sent.error().may_retry) co_return std::unexpected(std::move(sent.error().error));
        // The service closed it while it was idle: start over on a new connection.
    }
    auto connection = std::make_unique<Connection>(executor, request.port);
    connection->start_exchange(deadline);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), request.port);
    connection->stream.expires_at(std::min(deadline, Clock::now() + limits.connect));
    auto [connect_error] = co_await connection->stream.async_connect(endpoint, util::use_tuple);
    if (connect_error) co_return std::unexpected(connect_failure(request.port, request.target));
    // A request goes out as head and body in separate writes; with Nagle's
    // algorithm the second would wait for the service's delayed acknowledgement.
    boost::system::error_code ignored;
    connection->stream.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    auto sent = co_await send_and_read_head(*connection, request);
    if (!sent) co_return std::unexpected(std::move(sent.error().error));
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
    : connection_(std::move(connection)), head_(std::move(head)) {}

LoopbackExchange::~LoopbackExchange() = default;

Task<std::expected<std::unique_ptr<LoopbackExchange>, LoopbackError>> LoopbackExchange::start(LoopbackRequest request,
                                                                                              LoopbackLimits limits) {
    const auto deadline = Clock::now() + limits.total;
    for (int redirects = 0;; ++redirects) {
        auto connection = co_await exchange_head(request, limits, deadline);
        if (!connection) co_return std::unexpected(std::move(connection.error()));
        auto head = head_of(*(*connection)->parser);
        auto next = is_redirect(head.status)
                        ? same_port_redirect(head.headers.get("location").value_or(""), request.port)
                        : std::string();
        if (next.empty()) {
            std::unique_ptr<LoopbackExchange> exchange(new LoopbackExchange(std::move(*connection), std::move(head)));
            co_return exchange;
        }
        if (redirects == limits.max_redirects) co_return std::unexpected(LoopbackError{false, "too many redirects"});
        // As clients do: 303, and 301 or 302 after a POST, go on as GET without a body.
        if (head.status == 303 || ((head.status == 301 || head.status == 302) && request.method == "POST")) {
            if (request.method != "HEAD") request.method = "GET";
            request.body.clear();
            request.headers.remove("content-type");
            request.headers.remove("content-length");
        }
        request.target = std::move(next);
    }
}

Task<std::expected<std::size_t, LoopbackError>> LoopbackExchange::read_some(std::string& out) {
    if (!connection_) co_return std::size_t{0};
    auto& c = *connection_;
    while (!c.parser->is_done()) {
        c.stream.expires_at(c.deadline);
        auto [error, read] = co_await bhttp::async_read_some(c.stream, c.buffer, *c.parser, util::use_tuple);
        if (error) co_return std::unexpected(failure("error reading body", error));
        auto& body = c.parser->get().body();
        if (body.empty()) continue;
        out += body;
        auto n = body.size();
        body.clear();
        co_return n;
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
    // after a switch of protocols the connection no longer speaks HTTP.
    if (connection_ && connection_->parser->keep_alive() && connection_->buffer.size() == 0 && head_.status != 101)
        give_idle(std::move(connection_));
    connection_.reset();
}

}  // namespace kestrova::http
