#include "http/relay_socket.hpp"

#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "http/websocket_impl.hpp"
#include "util/use_tuple.hpp"

namespace kestrova::http {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {
using util::use_tuple;

// Pings and pongs that arrive while the taker is busy wait in the queue; a
// peer that sends more than this meanwhile loses its connection.
constexpr std::size_t max_waiting_controls = 1024;

// A close whose code may not appear on the wire is taken as a protocol violation.
bool allowed_close_code(std::uint16_t code) { return code < 5000; }

RelayMessage protocol_violation() { return {RelayMessage::Kind::close, "Protocol violation", 1002}; }

// The close the peer sent, as Beast read it.
RelayMessage close_message(const websocket::close_reason& reason) {
    if (reason.code == websocket::close_code::none) return RelayMessage{RelayMessage::Kind::close, {}, std::nullopt};
    if (!allowed_close_code(reason.code)) return protocol_violation();
    return RelayMessage{RelayMessage::Kind::close, std::string(reason.reason.data(), reason.reason.size()),
                        reason.code};
}

// The close message a failed read stands for, if any.
std::optional<RelayMessage> close_received(const websocket::stream<beast::tcp_stream>& ws,
                                           const boost::system::error_code& ec) {
    if (ec == websocket::error::bad_close_code || ec == websocket::error::bad_close_size ||
        ec == websocket::error::bad_close_payload)
        return protocol_violation();
    if (ec != websocket::error::closed) return std::nullopt;
    return close_message(ws.reason());
}

bool is_data(const RelayMessage& message) {
    return message.kind == RelayMessage::Kind::text || message.kind == RelayMessage::Kind::binary;
}

void close_connection(WebSocket::Impl& impl) {
    impl.dropped = true;
    boost::system::error_code ignored;
    beast::get_lowest_layer(impl.ws).socket().close(ignored);
}

}  // namespace

// Every member is touched only on the socket's executor, which is single-threaded.
struct RelaySocket::State {
    State(std::shared_ptr<WebSocket::Impl> socket, std::size_t max_frame_bytes)
        : impl(std::move(socket)),
          max_message_bytes(impl->ws.read_message_max()),
          max_frame_bytes(max_frame_bytes),
          wake(impl->ws.get_executor(), asio::steady_timer::time_point::max()),
          taken(impl->ws.get_executor(), asio::steady_timer::time_point::max()) {}

    void push(RelayMessage message) {
        ready.push_back(std::move(message));
        wake.cancel();
    }
    // The peer's close, once: seen when its frame arrives, or when the read fails on it.
    void push_close(RelayMessage close) {
        if (close_received) return;
        close_received = true;
        push(std::move(close));
    }
    void end() {
        ended = true;
        wake.cancel();
        taken.cancel();
    }

    std::shared_ptr<WebSocket::Impl> impl;
    const std::size_t max_message_bytes;  // 0: none
    const std::size_t max_frame_bytes;
    std::deque<RelayMessage> ready;
    std::size_t waiting_controls = 0;
    bool data_waiting = false;  // a data message is in `ready`: the next is not read yet
    bool ended = false;         // nothing more comes after `ready`
    bool close_received = false;
    asio::steady_timer wake;   // the receiver waits here for `ready` or `ended`
    asio::steady_timer taken;  // the reader waits here for the data message to be taken
};

namespace {

// Pings and pongs are seen while a read waits for the next data message, so
// they are queued from Beast's callback at once. So is a close: Beast ends the
// read only once the closing handshake is over, and the other direction may
// end the relay meanwhile (its writes here fail once the reply is out).
void watch_controls(const std::shared_ptr<RelaySocket::State>& state) {
    std::weak_ptr<RelaySocket::State> weak = state;
    state->impl->ws.control_callback([weak](websocket::frame_type kind, beast::string_view payload) {
        auto s = weak.lock();
        if (!s) return;
        if (kind == websocket::frame_type::close) {
            s->push_close(close_message(s->impl->ws.reason()));
            return;
        }
        if (++s->waiting_controls > max_waiting_controls) {
            close_connection(*s->impl);
            return;
        }
        auto message_kind = kind == websocket::frame_type::ping ? RelayMessage::Kind::ping : RelayMessage::Kind::pong;
        s->push(RelayMessage{message_kind, std::string(payload), std::nullopt});
    });
}

// Beast checks its message limit against each frame's header before reading
// the frame, counting what the message brought so far; lowering the limit to
// that count plus the frame limit before each read makes it a frame limit too.
std::size_t limit_for_next_frame(const RelaySocket::State& s, std::size_t received) {
    const std::size_t frame_end = received + s.max_frame_bytes;
    return s.max_message_bytes == 0 ? frame_end : std::min(s.max_message_bytes, frame_end);
}

// One whole message, read a frame's piece at a time.
Task<boost::system::error_code> read_message(RelaySocket::State& s, std::string& data) {
    auto& ws = s.impl->ws;
    auto buffer = asio::dynamic_buffer(data);
    do {
        ws.read_message_max(limit_for_next_frame(s, data.size()));
        auto [ec, n] = co_await ws.async_read_some(buffer, 0, use_tuple);
        if (ec) co_return ec;
    } while (!ws.is_message_done());
    co_return boost::system::error_code{};
}

Task<void> read_messages(std::shared_ptr<RelaySocket::State> s) {
    auto& ws = s->impl->ws;
    for (;;) {
        RelayMessage message;
        auto ec = co_await read_message(*s, message.data);
        if (ec) {
            if (auto close = close_received(ws, ec)) s->push_close(std::move(*close));
            co_return;
        }
        message.kind = ws.got_text() ? RelayMessage::Kind::text : RelayMessage::Kind::binary;
        s->data_waiting = true;
        s->push(std::move(message));
        while (s->data_waiting && !s->ended) co_await s->taken.async_wait(use_tuple);
        if (s->ended) co_return;
    }
}

}  // namespace

RelaySocket::RelaySocket(WebSocket& accepted, std::size_t max_frame_bytes)
    : RelaySocket(accepted.impl_, max_frame_bytes) {}

RelaySocket::RelaySocket(std::shared_ptr<WebSocket::Impl> impl, std::size_t max_frame_bytes)
    : state_(std::make_shared<State>(std::move(impl), max_frame_bytes)) {
    watch_controls(state_);
    asio::co_spawn(state_->impl->ws.get_executor(), read_messages(state_), [state = state_](std::exception_ptr) {
        state->impl->ws.control_callback();
        state->end();
    });
}

Task<std::optional<RelayMessage>> RelaySocket::receive() {
    auto s = state_;
    while (s->ready.empty() && !s->ended) co_await s->wake.async_wait(use_tuple);
    if (s->ready.empty()) co_return std::nullopt;
    RelayMessage message = std::move(s->ready.front());
    s->ready.pop_front();
    if (is_data(message)) {
        s->data_waiting = false;
        s->taken.cancel();
    } else if (message.kind != RelayMessage::Kind::close) {
        --s->waiting_controls;
    }
    co_return message;
}

namespace {

Task<boost::system::error_code> write_message(websocket::stream<beast::tcp_stream>& ws, const RelayMessage& message) {
    switch (message.kind) {
    case RelayMessage::Kind::text:
    case RelayMessage::Kind::binary: {
        ws.text(message.kind == RelayMessage::Kind::text);
        auto [ec, n] = co_await ws.async_write(asio::buffer(message.data), use_tuple);
        co_return ec;
    }
    case RelayMessage::Kind::ping:
    case RelayMessage::Kind::pong: {
        websocket::ping_data payload;
        payload.assign(message.data.data(), std::min(message.data.size(), payload.capacity()));
        if (message.kind == RelayMessage::Kind::ping) {
            auto [ec] = co_await ws.async_ping(payload, use_tuple);
            co_return ec;
        }
        auto [ec] = co_await ws.async_pong(payload, use_tuple);
        co_return ec;
    }
    case RelayMessage::Kind::close: {
        websocket::close_reason reason;
        if (message.close_code) {
            reason.code = *message.close_code;
            reason.reason.assign(message.data.data(),
                                 std::min(message.data.size(), websocket::reason_string::static_capacity));
        }
        auto [ec] = co_await ws.async_close(reason, use_tuple);
        co_return ec;
    }
    }
    co_return boost::system::error_code{};
}

}  // namespace

Task<bool> RelaySocket::send(const RelayMessage& message) {
    auto s = state_;
    // A peer that sent its close takes nothing more: Beast would still write
    // during its closing handshake, and a browser that has left answers a
    // frame after the close with a reset, which fails that handshake.
    if (s->impl->dropped || s->close_received) co_return false;
    const bool locked = co_await s->impl->write_lock.lock();
    if (!locked) co_return false;
    auto ec = co_await write_message(s->impl->ws, message);
    s->impl->write_lock.unlock();
    co_return !ec;
}

bool RelaySocket::received_close() const { return state_->close_received; }

void RelaySocket::drop() {
    close_connection(*state_->impl);
    state_->ready.clear();
    state_->end();
}

Task<void> RelaySocket::close_at_once(WebSocket& accepted) {
    auto impl = accepted.impl_;
    const bool locked = co_await impl->write_lock.lock();
    if (locked) {
        // A server's frame is unmasked: FIN with the close opcode, no payload.
        static constexpr unsigned char close_frame[] = {0x88, 0x00};
        co_await asio::async_write(beast::get_lowest_layer(impl->ws), asio::buffer(close_frame), use_tuple);
        impl->write_lock.unlock();
    }
    close_connection(*impl);
}

}  // namespace kestrova::http
