#include "http/server.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "http/connection_io.hpp"
#include "util/use_tuple.hpp"

namespace kestrova::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace detail {
struct Upgrade {};
}  // namespace detail

namespace {

using util::use_tuple;
constexpr std::chrono::milliseconds first_accept_pause{10};
constexpr std::chrono::milliseconds longest_accept_pause{1000};

enum class Phase { idle, busy, streaming };

// What shutdown needs to reach one connection; touched only on the connection's executor.
struct Conn {
    explicit Conn(const asio::any_io_executor& ex)
        : executor(ex), stop_timer(ex, asio::steady_timer::time_point::max()) {}
    asio::any_io_executor executor;
    asio::steady_timer stop_timer;
    beast::tcp_stream* stream = nullptr;
    std::shared_ptr<SocketBody> body;        // the request body while its handler runs
    std::function<Task<void>()> going_away;  // set while a WebSocket session runs
    asio::cancellation_signal cancel;        // cancels the connection's coroutine
    Phase phase = Phase::idle;
    bool stop_requested = false;
};

// Shutdown of a WebSocket: a close frame (1001) now; a session that has not
// ended after a short while, having seen its read end, is cancelled.
Task<void> end_websocket(std::shared_ptr<Conn> conn, std::chrono::milliseconds grace) {
    auto close = conn->going_away;  // a copy: the session may end meanwhile
    co_await close();
    if (!conn->going_away) co_return;
    conn->stop_timer.expires_after(grace);
    co_await conn->stop_timer.async_wait(use_tuple);
    if (conn->going_away) conn->cancel.emit(asio::cancellation_type::terminal);
}

Peer peer_of(const tcp::socket& sock) {
    boost::system::error_code ec;
    auto ep = sock.remote_endpoint(ec);
    if (ec) return {};
    auto addr = ep.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped())
        addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
    return Peer{addr.to_string(), ep.port(), addr.is_loopback()};
}

void split_target(Request& req) {
    std::string_view t = req.target;
    // Absolute-form targets carry scheme and authority before the path.
    if (auto scheme = t.find("://");
        scheme != std::string_view::npos && t.substr(0, scheme).find('/') == std::string_view::npos) {
        auto slash = t.find('/', scheme + 3);
        t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    auto q = t.find('?');
    req.path = std::string(t.substr(0, q));
    if (q != std::string_view::npos) req.query = std::string(t.substr(q + 1));
}

}  // namespace

struct Server::State {
    Handler app;
    ServerLimits limits;
    std::shared_ptr<ListeningPorts> listening_ports;
    std::atomic<bool> stopping{false};

    mutable std::mutex mu;
    std::unordered_map<std::uint64_t, std::shared_ptr<Conn>> conns;
    std::uint64_t next_id = 0;
    // Set while serve() runs: the listener's strand and its close and drain hooks.
    std::function<void()> stop_accepting;
    std::function<void()> notify_drained;

    void remove(std::uint64_t id) {
        std::function<void()> notify;
        {
            std::lock_guard lk(mu);
            conns.erase(id);
            if (conns.empty()) notify = notify_drained;
        }
        if (notify) notify();
    }
};

namespace {

Task<Response> call_handler(const Handler& app, Request& req) {
    try {
        co_return co_await app(req);
    } catch (const std::exception& e) {
        http_log().error("handler for {} {} failed: {}", req.method, req.path, e.what());
    } catch (...) {
        http_log().error("handler for {} {} failed", req.method, req.path);
    }
    co_return empty(500);
}

Task<void> linger(beast::tcp_stream& stream, const ServerLimits& limits) {
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(limits.linger_timeout);
    std::array<char, 16 * 1024> sink;
    std::size_t total = 0;
    while (total < limits.linger_bytes) {
        auto [e, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
        if (e) break;
        total += n;
    }
    stream.expires_never();
}

// Whatever ends a connection (its loop, a WebSocket hand-over, an exception),
// shutdown stops waiting for it.
class ConnectionEnd {
public:
    ConnectionEnd(std::shared_ptr<Server::State> st, std::uint64_t id, std::shared_ptr<Conn> conn)
        : st_(std::move(st)), id_(id), conn_(std::move(conn)) {}
    ConnectionEnd(const ConnectionEnd&) = delete;
    ConnectionEnd& operator=(const ConnectionEnd&) = delete;
    ~ConnectionEnd() {
        conn_->stream = nullptr;
        conn_->body = nullptr;
        conn_->going_away = nullptr;
        conn_->stop_timer.cancel();  // a WebSocket's grace at shutdown ends with it
        st_->remove(id_);
    }

private:
    std::shared_ptr<Server::State> st_;
    std::uint64_t id_;
    std::shared_ptr<Conn> conn_;
};

bool is_parse_error(const boost::system::error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// What one request leaves for its connection.
struct Exchange {
    bool again = false;  // the connection can carry another request
    // Set when the answer switched protocols: the request and its session.
    std::optional<bhttp::request<bhttp::empty_body>> upgrade;
    WebSocketBody websocket;
};

// Ends the request's hold on its body; true when some of it was left unread.
Task<bool> release_body(Conn& conn, beast::flat_buffer& buffer) {
    const bool unread = !conn.body->finished();
    co_await conn.body->detach();
    conn.body = nullptr;
    buffer.shrink_to_fit();
    co_return unread;
}

// One request and its answer. A coroutine of its own, so that what a request
// holds is gone while a WebSocket that it opened stays open.
Task<Exchange> serve_one(Server::State& st, Conn& conn, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                         const Peer& peer) {
    Exchange out;
    HeadParser head;
    head.header_limit(static_cast<std::uint32_t>(st.limits.header_bytes));
    head.body_limit(boost::none);
    stream.expires_after(st.limits.header_timeout);
    auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, head, use_tuple);
    stream.expires_never();
    if (ec) {
        if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
            co_await write_plain_status(stream, 431);
        else if (is_parse_error(ec))
            co_await write_plain_status(stream, head.refused_status());
        co_return out;
    }
    conn.phase = Phase::busy;

    Request req;
    const auto& msg = head.get();
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    split_target(req);
    for (const auto& f : msg) req.headers.add(f.name_string(), std::string(f.value()));
    req.peer = peer;
    // Only a request with an Upgrade header can reach the switch.
    if (req.header("upgrade")) req.upgrade = std::make_shared<detail::Upgrade>();
    // Plain pointers: stored in the function itself, without an allocation
    // per request; the connection outlives its requests.
    req.abandoned = [&stream, c = &conn] { return wait_abandoned(stream, c->stop_timer, c->stop_requested); };
    bool keep_alive = msg.keep_alive();
    // An HTTP/1.0 hop in front may not know chunked framing: bytes after such a body are no request.
    if (msg.version() < 11 && head.chunked()) keep_alive = false;

    bool has_body = head.chunked() || (head.content_length() && *head.content_length() > 0);
    if (has_body) {
        const BodyPace pace{st.limits.body_idle_timeout, st.limits.body_min_bytes_per_second};
        conn.body = std::make_shared<SocketBody>(stream, buffer, std::move(head), pace);
        if (st.stopping || conn.stop_requested) conn.body->stop();
        req.body = conn.body->source();
    }

    Response res = co_await call_handler(st.app, req);
    if (st.stopping) keep_alive = false;
    // A body the answer's producer goes on reading is let go once the answer is written.
    auto* stream_body = std::get_if<StreamBody>(&res.body);
    const bool body_read_on = conn.body && stream_body && stream_body->reads_request_body;
    bool unread_body = false;
    if (conn.body && !body_read_on) {
        unread_body = co_await release_body(conn, buffer);
        if (unread_body) keep_alive = false;
    }

    if (auto* ws = std::get_if<WebSocketBody>(&res.body); ws && res.status == 101 && !has_body) {
        out.upgrade = head.release();
        out.websocket = std::move(*ws);
        co_return out;
    }

    bool head_only = req.method == "HEAD";
    if (std::holds_alternative<StreamBody>(res.body)) conn.phase = Phase::streaming;
    SocketBody* read_on = body_read_on ? conn.body.get() : nullptr;
    bool ok = co_await write_response(stream, buffer, res, keep_alive, head_only, conn.stop_timer, conn.stop_requested,
                                      read_on);
    if (body_read_on) {
        unread_body = co_await release_body(conn, buffer);
        if (unread_body) keep_alive = false;
    }
    if (unread_body) co_await linger(stream, st.limits);
    out.again = ok && keep_alive;
    co_return out;
}

Task<void> run_connection(std::shared_ptr<Server::State> st, std::uint64_t id, std::shared_ptr<Conn> conn,
                          tcp::socket socket) {
    ConnectionEnd end(st, id, conn);
    Peer peer = peer_of(socket);
    // In an optional: a WebSocket takes the stream over, and Beast's move
    // leaves the old stream's state allocated until the old stream is gone.
    std::optional<beast::tcp_stream> holder(std::in_place, std::move(socket));
    beast::tcp_stream& stream = *holder;
    conn->stream = &stream;
    // Bounded like a head: it holds the head, then chunk headers and the trailer.
    beast::flat_buffer buffer(st->limits.header_bytes);

    for (;;) {
        conn->phase = Phase::idle;
        if (st->stopping || conn->stop_requested) break;
        auto exchange = co_await serve_one(*st, *conn, stream, buffer, peer);
        if (exchange.upgrade) {
            conn->phase = Phase::streaming;
            conn->stream = nullptr;
            // A WebSocket may stay open for days: the head buffer goes first.
            buffer.clear();
            buffer.shrink_to_fit();
            co_await run_websocket(holder, std::move(*exchange.upgrade), exchange.websocket, conn->going_away,
                                   conn->stop_requested);
            co_return;
        }
        if (!exchange.again) break;
    }

    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.socket().close(ignored);
}

void log_connection_failure(std::exception_ptr failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        http_log().error("connection failed: {}", e.what());
    } catch (...) {
        http_log().error("connection failed");
    }
}

}  // namespace

Server::Server(Handler app, ServerLimits limits, std::shared_ptr<ListeningPorts> listening_ports)
    : state_(std::make_shared<State>()) {
    state_->app = std::move(app);
    state_->limits = limits;
    state_->listening_ports = std::move(listening_ports);
}

Server::~Server() = default;

std::size_t Server::connection_count() const {
    std::lock_guard lk(state_->mu);
    return state_->conns.size();
}

Task<void> Server::serve(tcp::acceptor listener, std::vector<asio::any_io_executor> connection_executors) {
    auto st = state_;
    auto base = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(base);
    auto protocol = listener.local_endpoint().protocol();
    if (st->listening_ports) st->listening_ports->add(listener.local_endpoint().port());
    auto acceptor = std::make_shared<tcp::acceptor>(strand, protocol, listener.release());
    auto drained = std::make_shared<asio::steady_timer>(strand, asio::steady_timer::time_point::max());
    auto accept_pause = std::make_shared<asio::steady_timer>(strand);

    {
        std::lock_guard lk(st->mu);
        st->stop_accepting = [acceptor, accept_pause, strand] {
            asio::post(strand, [acceptor, accept_pause] {
                boost::system::error_code ec;
                acceptor->close(ec);
                accept_pause->cancel();
            });
        };
        st->notify_drained = [strand, drained] { asio::post(strand, [drained] { drained->cancel(); }); };
    }

    if (connection_executors.empty()) connection_executors.push_back(strand);
    auto accept_loop = [st, acceptor, accept_pause, &connection_executors]() -> Task<void> {
        // A failing accept (the descriptor limit, above all) fails again at
        // once: pause between attempts and report the run of failures once.
        std::chrono::milliseconds pause{0};
        std::size_t turn = 0;
        while (!st->stopping) {
            const auto& target = connection_executors[turn++ % connection_executors.size()];
            auto [ec, socket] = co_await acceptor->async_accept(target, use_tuple);
            if (ec) {
                if (st->stopping || ec == asio::error::operation_aborted || !acceptor->is_open()) break;
                if (pause.count() == 0) {
                    http_log().warn("accept failed: {}; retrying with a growing pause", ec.message());
                    pause = first_accept_pause;
                } else {
                    pause = std::min(pause * 2, longest_accept_pause);
                }
                accept_pause->expires_after(pause);
                co_await accept_pause->async_wait(use_tuple);
                continue;
            }
            if (pause.count() != 0) {
                http_log().warn("accepting connections again");
                pause = std::chrono::milliseconds(0);
            }
            socket.set_option(tcp::no_delay(true), ec);
            auto conn = std::make_shared<Conn>(socket.get_executor());
            std::uint64_t id;
            {
                std::lock_guard lk(st->mu);
                id = st->next_id++;
                st->conns.emplace(id, conn);
            }
            auto ex = socket.get_executor();
            // The handler holds the connection, and with it the signal, until the coroutine is done.
            auto ended = [conn](std::exception_ptr failure) { log_connection_failure(failure); };
            asio::co_spawn(ex, run_connection(st, id, conn, std::move(socket)),
                           asio::bind_cancellation_slot(conn->cancel.slot(), std::move(ended)));
        }
    };
    co_await asio::co_spawn(strand, accept_loop(), asio::use_awaitable);

    // Drain: wait until every connection has ended.
    auto wait_drained = [st, drained]() -> Task<void> {
        for (;;) {
            {
                std::lock_guard lk(st->mu);
                if (st->conns.empty()) co_return;
            }
            drained->expires_at(asio::steady_timer::time_point::max());
            co_await drained->async_wait(use_tuple);
        }
    };
    co_await asio::co_spawn(strand, wait_drained(), asio::use_awaitable);

    std::lock_guard lk(st->mu);
    st->stop_accepting = nullptr;
    st->notify_drained = nullptr;
}

void Server::shutdown() {
    auto st = state_;
    st->stopping = true;
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard lk(st->mu);
        if (st->stop_accepting) st->stop_accepting();
        for (auto& [id, c] : st->conns) conns.push_back(c);
    }
    const auto grace = st->limits.websocket_grace;
    for (auto& c : conns) {
        asio::post(c->executor, [c, grace] {
            c->stop_requested = true;
            c->stop_timer.cancel();
            if (c->body) c->body->stop();
            if (c->phase == Phase::idle && c->stream) c->stream->socket().cancel();
            if (c->going_away) asio::co_spawn(c->executor, end_websocket(c, grace), asio::detached);
        });
    }
}

}  // namespace kestrova::http
