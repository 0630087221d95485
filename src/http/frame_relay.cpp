#include "http/frame_relay.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "http/frame_reader.hpp"
#include "http/loopback_websocket_impl.hpp"
#include "http/websocket_impl.hpp"
#include "util/use_tuple.hpp"
#include "util/uuid.hpp"

namespace kestrova::http {

namespace beast = boost::beast;

namespace {
using util::use_tuple;
using Clock = std::chrono::steady_clock;

// Read at a time: several frames that wait in the kernel leave in one write.
constexpr std::size_t read_buffer_bytes = 64 * 1024;

const frames::CloseStatus protocol_violation{1002, "Protocol violation"};

struct RelaySide {
    RelaySide(asio::ip::tcp::socket& socket, detail::StrandLock& write_lock, bool is_browser,
              frames::FrameReader::Limits limits)
        : socket(socket), write_lock(write_lock), is_browser(is_browser), reader(is_browser, limits) {}

    // What the relay sends a service is masked, as a client's frames are.
    std::optional<frames::MaskKey> mask_for_sending() const {
        if (is_browser) return std::nullopt;
        frames::MaskKey key;
        util::random_bytes(key);
        return key;
    }
    bool accepts() const { return !close_sent && !close_received; }

    asio::ip::tcp::socket& socket;
    detail::StrandLock& write_lock;
    const bool is_browser;
    frames::FrameReader reader;
    bool close_sent = false;
    bool close_received = false;
};

enum class PumpEnd { closed, failed };

// Every member is touched only on the browser connection's executor, which is
// single-threaded; the service's socket was opened on it too.
struct Relay {
    Relay(std::shared_ptr<WebSocket::Impl> accepted, LoopbackWebSocket::Impl& loopback)
        : browser_impl(std::move(accepted)),
          service_socket(std::move(loopback.socket)),
          close_wait(loopback.options.handshake_limit),
          browser(beast::get_lowest_layer(browser_impl->ws).socket(), browser_impl->write_lock, true,
                  {browser_impl->ws.read_message_max(), loopback.options.max_frame_bytes}),
          service(service_socket, service_lock, false,
                  {loopback.options.max_message_bytes, loopback.options.max_frame_bytes}),
          wake(service_socket.get_executor(), Clock::time_point::max()) {}

    void pump_ended(PumpEnd end) {
        --pumps_running;
        if (end == PumpEnd::failed) fail();
        wake.cancel();
    }
    void fail() {
        failed = true;
        wake.cancel();
    }
    // A close went out that its side is to answer.
    void awaiting_reply() {
        const auto deadline = Clock::now() + close_wait;
        if (!close_deadline || deadline < *close_deadline) close_deadline = deadline;
        wake.cancel();
    }
    bool over() const { return failed || pumps_running == 0 || (close_deadline && Clock::now() >= *close_deadline); }

    void drop() {
        browser_impl->relayed_close = nullptr;
        browser_impl->dropped = true;
        boost::system::error_code ignored;
        browser.socket.close(ignored);
        service_socket.close(ignored);
    }

    std::shared_ptr<WebSocket::Impl> browser_impl;
    asio::ip::tcp::socket service_socket;
    detail::StrandLock service_lock;
    const std::chrono::milliseconds close_wait;
    RelaySide browser;
    RelaySide service;
    asio::steady_timer wake;  // the relay waits here for a pump's end or the close deadline
    std::optional<Clock::time_point> close_deadline;
    int pumps_running = 2;
    bool failed = false;
};

// Sends `side` a close frame of the relay's own, between two frames: a reply
// to its close, or a close it is to answer (unless it has sent or been sent one).
Task<void> send_close(Relay& relay, RelaySide& side, std::string frame, bool reply) {
    auto may_send = [&] { return reply ? !side.close_sent : side.accepts(); };
    if (!may_send()) co_return;
    const bool locked = co_await side.write_lock.lock();
    if (!locked) co_return;
    if (may_send()) {
        side.close_sent = true;
        if (!side.close_received) relay.awaiting_reply();
        co_await asio::async_write(side.socket, asio::buffer(frame), use_tuple);
    }
    side.write_lock.unlock();
}

// Writes a pump's frames to its side, holding that side's write lock from a
// frame's first byte to its last, so that no close of the relay's own lands
// inside a frame. Frames for a side that has sent or been sent a close are
// dropped, once the frame under way is complete.
class FrameWriter {
public:
    explicit FrameWriter(RelaySide& to) : to_(to) {}
    ~FrameWriter() { release(); }
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // False when the side could not be written to while it still took frames.
    Task<bool> pass(std::span<const std::uint8_t> bytes, bool ends_at_frame_boundary) {
        if (bytes.empty()) co_return true;
        if (!holding_) {
            if (!to_.accepts()) co_return true;
            const bool locked = co_await to_.write_lock.lock();
            if (!locked) co_return false;
            holding_ = true;
            if (!to_.accepts()) {
                release();
                co_return true;
            }
        }
        auto [ec, n] = co_await asio::async_write(to_.socket, asio::buffer(bytes.data(), bytes.size()), use_tuple);
        if (ec || ends_at_frame_boundary) release();
        // A side in its closing handshake may leave before it is over.
        co_return !ec || !to_.accepts();
    }

private:
    void release() {
        if (!holding_) return;
        holding_ = false;
        to_.write_lock.unlock();
    }

    RelaySide& to_;
    bool holding_ = false;
};

// A side's close: on to the other side (as it came, or as a protocol violation
// when it may not be read), then answered with its code.
Task<void> take_close(Relay& relay, RelaySide& from, RelaySide& to, std::span<const std::uint8_t> frame,
                      const frames::FrameHeader& header) {
    std::vector<std::uint8_t> payload(frame.begin() + static_cast<std::ptrdiff_t>(header.header_bytes), frame.end());
    if (header.mask) frames::apply_mask(payload, *header.mask, 0);
    std::optional<frames::CloseStatus> status;
    const auto failure = frames::check_close(payload, status);
    from.close_received = true;
    std::string passed = failure ? frames::close_frame(protocol_violation, to.mask_for_sending())
                                 : std::string(frame.begin(), frame.end());
    co_await send_close(relay, to, std::move(passed), false);
    // An endpoint answers a close with its code, one without status with 1000.
    std::uint16_t code = status ? status->code : 1000;
    if (failure) code = static_cast<std::uint16_t>(*failure);
    const frames::CloseStatus answer{code, {}};
    auto reply = frames::close_frame(answer, from.mask_for_sending());
    co_await send_close(relay, from, std::move(reply), true);
}

// A side that broke a rule is sent the close an endpoint would send, when no
// frame to it is under way; the relay ends either way.
Task<void> refuse(Relay& relay, RelaySide& side, frames::Failure failure) {
    relay.fail();
    if (!side.accepts() || !side.write_lock.try_lock()) co_return;
    side.close_sent = true;
    const auto frame = frames::close_frame(frames::CloseStatus{static_cast<std::uint16_t>(failure), {}},
                                           side.mask_for_sending());
    co_await asio::async_write(side.socket, asio::buffer(frame), use_tuple);
    side.write_lock.unlock();
}

// One direction: reads what `from` sends, as much as has come, and passes
// every whole header and every payload byte that came on in one write. Holds
// the relay for as long as it runs.
Task<PumpEnd> pump(std::shared_ptr<Relay> owner, RelaySide& from, RelaySide& to, std::string pending) {
    Relay& relay = *owner;
    std::vector<std::uint8_t> buffer(std::max(read_buffer_bytes, pending.size()));
    std::memcpy(buffer.data(), pending.data(), pending.size());
    std::size_t begin = 0;
    std::size_t end = pending.size();
    FrameWriter writer(to);
    for (;;) {
        std::size_t passed = begin;
        frames::Step step;
        for (;;) {
            step = from.reader.next(std::span(buffer).subspan(passed, end - passed));
            if (step.kind != frames::Step::Kind::pass) break;
            passed += step.bytes;
        }
        const std::span<const std::uint8_t> ready(buffer.data() + begin, passed - begin);
        if (!co_await writer.pass(ready, from.reader.at_frame_boundary())) co_return PumpEnd::failed;
        begin = passed;
        if (step.kind == frames::Step::Kind::close) {
            co_await take_close(relay, from, to, std::span(buffer).subspan(begin, step.bytes), step.header);
            co_return PumpEnd::closed;
        }
        if (step.kind == frames::Step::Kind::fail) {
            co_await refuse(relay, from, step.failure);
            co_return PumpEnd::failed;
        }
        // What is left is the start of a header or of a control frame.
        if (begin == end) {
            begin = end = 0;
        } else if (end == buffer.size()) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        auto [ec, n] = co_await from.socket.async_read_some(asio::buffer(buffer.data() + end, buffer.size() - end),
                                                            use_tuple);
        if (ec) co_return PumpEnd::failed;
        end += n;
    }
}

// The browser's close at shutdown, sent through the relay.
Task<void> close_browser(std::shared_ptr<Relay> relay, std::uint16_t code, std::string reason) {
    if (!relay) co_return;
    const frames::CloseStatus status{code, std::move(reason)};
    auto frame = frames::close_frame(status, std::nullopt);
    co_await send_close(*relay, relay->browser, std::move(frame), false);
}

}  // namespace

Task<void> relay_websocket(WebSocket& browser, LoopbackWebSocket service) {
    auto relay = std::make_shared<Relay>(browser.impl_, *service.impl_);
    std::weak_ptr<Relay> weak = relay;
    relay->browser_impl->relayed_close = [weak](std::uint16_t code, std::string reason) {
        return close_browser(weak.lock(), code, std::move(reason));
    };
    auto executor = co_await asio::this_coro::executor;
    auto ended = [relay](std::exception_ptr failure, PumpEnd end) {
        relay->pump_ended(failure ? PumpEnd::failed : end);
    };
    asio::co_spawn(executor, pump(relay, relay->browser, relay->service, {}), ended);
    asio::co_spawn(executor, pump(relay, relay->service, relay->browser, std::move(service.impl_->pending)), ended);
    while (!relay->over()) {
        relay->wake.expires_at(relay->close_deadline.value_or(Clock::time_point::max()));
        co_await relay->wake.async_wait(use_tuple);
        // The server cancels a session that outlives its shutdown grace.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) break;
    }
    relay->drop();
}

Task<void> close_at_once(WebSocket& accepted) {
    auto impl = accepted.impl_;
    const bool locked = co_await impl->write_lock.lock();
    if (locked) {
        const auto frame = frames::close_frame(std::nullopt, std::nullopt);
        co_await asio::async_write(beast::get_lowest_layer(impl->ws), asio::buffer(frame), use_tuple);
        impl->write_lock.unlock();
    }
    impl->dropped = true;
    boost::system::error_code ignored;
    beast::get_lowest_layer(impl->ws).socket().close(ignored);
}

}  // namespace kestrova::http
