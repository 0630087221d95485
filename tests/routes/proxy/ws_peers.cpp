/*
 * Provides the two ends of a relayed WebSocket for tests: a client that connects to a port, and a
 * service that accepts connections, echoes messages and obeys texts starting with "do:". A client
 * has an I/O thread of its own, while the connections of a service share one. On that thread a
 * read loop turns whatever arrives into strings, appends them to a list under a mutex and finishes
 * with "end". The test's thread looks at the list through wait_for and events, and has its sends
 * run as coroutines on the I/O thread, so that a running stream is used from there alone.
 */
#include "ws_peers.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace kestrova::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
template <typename T>
using Task = asio::awaitable<T>;

namespace {
// Operations hand back their error as a value and do not throw, so a send to a connection that is
// already gone can simply be ignored.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr auto patience = std::chrono::seconds(30);

// Runs a coroutine on `executor` and waits for its end.
template <typename MakeTask>
void run_on(const asio::any_io_executor& executor, MakeTask make) {
    // The promise, the callable and all it captures by reference live on the caller's stack, which
    // is sound only because the caller blocks until the coroutine has ended. Calling this from the
    // executor's own thread would block the thread that has to run the coroutine. An exception
    // from the coroutine is dropped.
    std::promise<void> done;
    asio::co_spawn(executor, make(), [&done](std::exception_ptr) { done.set_value(); });
    done.get_future().wait();
}

std::string describe_data(bool text, const std::string& data) {
    if (text) return "text:" + data;
    // Long binary data is noted by its size: 1000 bytes give "binary:1000 bytes", while 64 or
    // fewer are kept as they are.
    if (data.size() > 64) return "binary:" + std::to_string(data.size()) + " bytes";
    return "binary:" + data;
}

std::string describe_close(const websocket::close_reason& reason) {
    if (reason.code == websocket::close_code::none) return "close:none";
    // Without a reason the string still ends in a colon, as in "close:1001:".
    return "close:" + std::to_string(reason.code) + ":" + std::string(reason.reason.data(), reason.reason.size());
}
}  // namespace

// The members are made in this order because the thread uses the context at once. The work guard
// keeps run() from returning while no operation is pending.
struct WsPeer::Runner {
    asio::io_context ioc;
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    std::thread thread{[this] { ioc.run(); }};
    ~Runner() {
        work.reset();
        // stop() makes run() return even if coroutines are still waiting. The join has to follow
        // before the context is destroyed, and must not happen on the thread itself.
        ioc.stop();
        thread.join();
    }
};

struct WsPeer::Impl {
    // Zero turns off Beast's own limit on messages, so a size limit seen in a test does not come
    // from this peer.
    Impl(beast::tcp_stream stream, bool service) : ws(std::move(stream)), service(service) { ws.read_message_max(0); }

    void record(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    }

    websocket::stream<beast::tcp_stream> ws;
    const bool service;  // echoes and takes commands
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> events;
};

namespace {

// One binary message of `count` frames of `size` bytes each.
Task<void> write_frames(websocket::stream<beast::tcp_stream>& ws, std::size_t count, std::size_t size) {
    const std::string frame(size, 'x');
    ws.binary(true);
    for (std::size_t i = 0; i < count; ++i)
        co_await ws.async_write_some(i + 1 == count, asio::buffer(frame), use_tuple);
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    // Takes two digits at a time, so "0a1f" gives the bytes 0x0a and 0x1f. An odd digit at the end
    // is left out.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Writes below the WebSocket layer, straight to the socket, so the bytes go out without a frame
// header or mask being added. The string must stay alive until the write has ended.
Task<void> write_raw(websocket::stream<beast::tcp_stream>& ws, const std::string& bytes) {
    co_await asio::async_write(beast::get_lowest_layer(ws).socket(), asio::buffer(bytes), use_tuple);
}

// While corked, writes leave together once uncorked.
void set_cork(beast::tcp_stream& stream, bool on) {
    const int value = on ? 1 : 0;
    ::setsockopt(stream.socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

// The command comes without its "do:". One that matches no branch does nothing.
Task<void> act(WsPeer::Impl& peer, const std::string& command) {
    auto& ws = peer.ws;
    if (command == "close") {
        websocket::close_reason without_status;
        co_await ws.async_close(without_status, use_tuple);
    } else if (command.starts_with("close ")) {
        auto rest = command.substr(6);
        auto space = rest.find(' ');
        // For "4001 bye" the space is at 4, which gives the code 4001 and the reason "bye".
        // Without a space the whole rest is the code and the reason stays empty.
        websocket::close_reason reason(static_cast<std::uint16_t>(std::stoi(rest.substr(0, space))));
        if (space != std::string::npos) reason.reason = rest.substr(space + 1);
        co_await ws.async_close(reason, use_tuple);
    } else if (command.starts_with("ping ")) {
        websocket::ping_data payload(command.substr(5));
        co_await ws.async_ping(payload, use_tuple);
    } else if (command.starts_with("frames ")) {
        auto rest = command.substr(7);
        // For "4 1000" the first stoul stops at the space and yields 4; the second starts behind
        // it and yields 1000.
        co_await write_frames(ws, std::stoul(rest), std::stoul(rest.substr(rest.find(' ') + 1)));
    } else if (command.starts_with("flood ")) {
        ws.text(true);
        for (auto n = std::stoul(command.substr(6)); n > 0; --n) {
            auto [ec, written] = co_await ws.async_write(asio::buffer(std::string_view("flood")), use_tuple);
            if (ec) break;
        }
    } else if (command.starts_with("raw ")) {
        co_await write_raw(ws, from_hex(command.substr(4)));
    } else if (command.starts_with("bytes ")) {
        std::string bytes(std::stoul(command.substr(6)), 'x');
        ws.binary(true);
        co_await ws.async_write(asio::buffer(bytes), use_tuple);
    }
}

// The coroutine holds a share in the peer, so the stream outlives each pending read. It is the
// only place that records events, itself or through the callback.
Task<void> read_loop(std::shared_ptr<WsPeer::Impl> peer) {
    auto& ws = peer->ws;
    // The close is noted when it arrives: the read may end with an error of
    // the teardown that follows it.
    ws.control_callback([raw = peer.get()](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::ping) raw->record("ping:" + std::string(payload));
        if (kind == websocket::frame_type::pong) raw->record("pong:" + std::string(payload));
        if (kind == websocket::frame_type::close) raw->record(describe_close(raw->ws.reason()));
    });
    for (;;) {
        beast::flat_buffer buffer;
        auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
        if (ec == websocket::condition::protocol_violation) peer->record("refused");
        if (ec) break;
        const bool text = ws.got_text();
        auto data = beast::buffers_to_string(buffer.data());
        if (peer->service && text && data.starts_with("do:")) {
            // No read is pending while a command runs, so pings and closes that arrive meanwhile
            // are noted only after it.
            co_await act(*peer, data.substr(3));
            continue;
        }
        // Recorded before the echo is written, so whoever has seen the echo finds the message in
        // the service's list.
        peer->record(describe_data(text, data));
        if (!peer->service) continue;
        ws.text(text);
        auto [write_error, written] = co_await ws.async_write(asio::buffer(data), use_tuple);
        if (write_error) break;
    }
    // Taken off before the socket closes, so that no control frame can be noted after "end".
    ws.control_callback();
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    peer->record("end");
}

}  // namespace

WsPeer::WsPeer(std::shared_ptr<Impl> impl, std::shared_ptr<Runner> runner)
    : impl_(std::move(impl)), runner_(std::move(runner)) {}

WsPeer::~WsPeer() {
    if (!runner_) return;  // a service's connection ends with its service
    // Closing the socket makes the pending read fail, which lets the read loop run to its "end".
    drop();
    wait_for("end");
    // The stream goes before the thread and context it runs on.
    impl_.reset();
    runner_.reset();
}

std::unique_ptr<WsPeer> WsPeer::connect(std::uint16_t port, const std::string& target, const HeaderList& headers) {
    auto runner = std::make_shared<Runner>();
    beast::tcp_stream stream(runner->ioc);
    // Connecting and the handshake block the caller's thread and throw on failure. Nothing else
    // uses the stream yet, as the read loop starts only after them.
    stream.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    auto impl = std::make_shared<Impl>(std::move(stream), false);
    impl->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        // set replaces a field of the same name, so of two entries with one name in the list the
        // later one is sent.
        for (const auto& [name, value] : headers) req.set(name, value);
    }));
    impl->ws.handshake("127.0.0.1:" + std::to_string(port), target);
    asio::co_spawn(runner->ioc, read_loop(impl), asio::detached);
    return std::make_unique<WsPeer>(std::move(impl), std::move(runner));
}

void WsPeer::send_text(const std::string& text) {
    run_on(impl_->ws.get_executor(), [&]() -> Task<void> {
        // The kind of message is a setting that stays on the stream, so each send sets it anew.
        impl_->ws.text(true);
        co_await impl_->ws.async_write(asio::buffer(text), use_tuple);
    });
}

void WsPeer::send_binary(const std::string& bytes) {
    run_on(impl_->ws.get_executor(), [&]() -> Task<void> {
        impl_->ws.binary(true);
        co_await impl_->ws.async_write(asio::buffer(bytes), use_tuple);
    });
}

void WsPeer::send_frames(std::size_t count, std::size_t size) {
    run_on(impl_->ws.get_executor(), [&]() -> Task<void> { co_await write_frames(impl_->ws, count, size); });
}

void WsPeer::ping(const std::string& payload) {
    run_on(impl_->ws.get_executor(), [&]() -> Task<void> {
        // The payload type holds 125 bytes, the most a control frame may carry, and throws for
        // more.
        websocket::ping_data data(payload);
        co_await impl_->ws.async_ping(data, use_tuple);
    });
}

void WsPeer::send_raw(const std::string& bytes) {
    run_on(impl_->ws.get_executor(), [&]() -> Task<void> { co_await write_raw(impl_->ws, bytes); });
}

void WsPeer::close(std::optional<std::uint16_t> code, const std::string& reason) {
    // Without a code the status stays none, and then the close goes out empty. A reason given
    // along with no code is not used.
    websocket::close_reason cr;
    if (code) {
        cr.code = *code;
        cr.reason = reason;
    }
    // async_close ends when the closing handshake is done or has failed, so the caller waits for
    // the other side as well.
    run_on(impl_->ws.get_executor(), [&]() -> Task<void> { co_await impl_->ws.async_close(cr, use_tuple); });
}

// Ends the TCP connection without a close frame. It may be called again on a closed socket, since
// the error is ignored.
void WsPeer::drop() {
    run_on(impl_->ws.get_executor(), [&]() -> Task<void> {
        beast::error_code ignored;
        beast::get_lowest_layer(impl_->ws).socket().close(ignored);
        co_return;
    });
}

std::vector<std::string> WsPeer::events() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->events;
}

bool WsPeer::wait_for(const std::string& event) const { return wait_for(event, patience); }

bool WsPeer::wait_for(const std::string& event, std::chrono::milliseconds limit) const {
    // Searches the list from its start and takes nothing out. An event that is already there
    // returns at once, and a second wait for the same string is met by its first occurrence.
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] {
        return std::find(impl_->events.begin(), impl_->events.end(), event) != impl_->events.end();
    });
}

// The acceptor is built on the runner's context, so the runner has to be declared before it. Port
// 0 lets the kernel choose, and the mutex guards the three lists.
struct WsService::Impl {
    explicit Impl(WsServiceOptions options)
        : options(std::move(options)),
          runner(std::make_shared<WsPeer::Runner>()),
          acceptor(runner->ioc, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

    WsServiceOptions options;
    std::shared_ptr<WsPeer::Runner> runner;
    asio::ip::tcp::acceptor acceptor;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> requests;
    std::vector<std::unique_ptr<WsPeer>> connections;
    std::vector<std::shared_ptr<WsPeer::Impl>> peers;
};

namespace {

// The request line without its version, then one "name: value" line for each field, with the names
// as they were sent.
std::string describe_request(const beast::http::request<beast::http::string_body>& req) {
    std::string text = std::string(req.method_string()) + " " + std::string(req.target());
    for (const auto& field : req) text += "\n" + std::string(field.name_string()) + ": " + std::string(field.value());
    return text;
}

// Handles one handshake after the other, and a failed one does not end the loop. The state is held
// by reference, so the service must stay alive until the closed acceptor ends the coroutine.
Task<void> serve(WsService::Impl& s) {
    for (;;) {
        auto [accept_error, socket] = co_await s.acceptor.async_accept(use_tuple);
        if (accept_error) co_return;
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        beast::http::request<beast::http::string_body> req;
        auto [read_error, n] = co_await beast::http::async_read(stream, buffer, req, use_tuple);
        if (read_error) continue;
        {
            // Noted before any answer, so refused requests are listed too. The block releases the
            // lock before the next co_await, which would otherwise suspend with it held.
            std::lock_guard lock(s.mutex);
            s.requests.push_back(describe_request(req));
        }
        if (s.options.refuse_status) {
            beast::http::response<beast::http::string_body> res{
                static_cast<beast::http::status>(*s.options.refuse_status), 11};
            res.body() = "no";
            res.prepare_payload();
            co_await beast::http::async_write(stream, res, use_tuple);
            continue;
        }
        auto peer = std::make_shared<WsPeer::Impl>(std::move(stream), true);
        if (auto protocol = s.options.subprotocol) {
            // The protocol is named in the response whether or not the client offered it.
            peer->ws.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& res) {
                res.set(beast::http::field::sec_websocket_protocol, *protocol);
            }));
        }
        // Corked before the switching response is written, so that the response and the greeting
        // leave together when the cork is taken off.
        if (s.options.greeting) set_cork(beast::get_lowest_layer(peer->ws), true);
        auto [accept_ws_error] = co_await peer->ws.async_accept(req, use_tuple);
        if (accept_ws_error) continue;
        if (s.options.greeting) {
            peer->ws.text(true);
            co_await peer->ws.async_write(asio::buffer(*s.options.greeting), use_tuple);
            set_cork(beast::get_lowest_layer(peer->ws), false);
        }
        asio::co_spawn(s.runner->ioc, read_loop(peer), asio::detached);
        std::lock_guard lock(s.mutex);
        s.peers.push_back(peer);
        // No runner is passed, which tells the destructor of this peer that its connection is
        // ended by the service.
        s.connections.push_back(std::make_unique<WsPeer>(peer, nullptr));
        s.changed.notify_all();
    }
}

}  // namespace

WsService::WsService(WsServiceOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {
    impl_->acceptor.listen();
    asio::co_spawn(impl_->runner->ioc, serve(*impl_), asio::detached);
}

WsService::~WsService() {
    // Closing the acceptor ends the accept loop, and closing the sockets ends the read loops. Both
    // are done on the I/O thread, where these objects are in use.
    run_on(impl_->runner->ioc.get_executor(), [this]() -> Task<void> {
        beast::error_code ignored;
        impl_->acceptor.close(ignored);
        for (auto& peer : impl_->peers) beast::get_lowest_layer(peer->ws).socket().close(ignored);
        co_return;
    });
    // Each read loop has to have noted its "end" before the peers are let go.
    for (auto& connection : impl_->connections) connection->wait_for("end");
    impl_->connections.clear();
    impl_->peers.clear();
}

std::uint16_t WsService::port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<std::string> WsService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

// Counts from zero in the order of completed handshakes and gives null if the connection has not
// come within 30 seconds. The pointer stays valid while the service lives, since a growing list
// moves its owners and not the peers.
WsPeer* WsService::connection(std::size_t n) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->changed.wait_for(lock, patience, [&] { return impl_->connections.size() > n; })) return nullptr;
    return impl_->connections[n].get();
}

}  // namespace kestrova::test
