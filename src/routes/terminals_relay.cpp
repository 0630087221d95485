#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "routes/terminals_messages.hpp"
#include "routes/terminals_socket.hpp"

namespace kestrova::routes::terminals {

namespace {

using Clock = std::chrono::steady_clock;
using terminal::TerminalActivity;
using terminal::TerminalEvent;
using util::RecvError;

// The batching state of one relay.
class Relay {
public:
    Relay(http::WebSocket& socket, RelayTiming timing) : socket_(socket), timing_(timing) {}

    Clock::time_point wake_at() const {
        return flush_pending_ ? std::min(flush_at_, ping_at_) : ping_at_;
    }

    // Sends what is due now: the batch after its quiet time, the ping. False once a send failed.
    Task<bool> send_due() {
        auto now = Clock::now();
        // No co_await inside && or ||: g++ 12 miscompiles it.
        if (flush_pending_ && now >= flush_at_) {
            if (!co_await flush()) co_return false;
        }
        if (now >= ping_at_) {
            if (!co_await socket_.ping()) co_return false;
            ping_at_ = Clock::now() + timing_.keep_alive;
        }
        co_return true;
    }

    // False when the relay is to stop. `waited`: the item woke the relay up,
    // rather than being queued while it was busy.
    Task<bool> on_event(std::expected<TerminalEvent, RecvError> item, bool waited) {
        if (!item) co_return item.error().kind == RecvError::Kind::lagged;  // a lag is skipped
        if (auto* out = std::get_if<TerminalEvent::Output>(&item->value))
            co_return co_await on_output(std::move(out->text), waited);
        if (!co_await flush()) co_return false;
        // Messages are named before a co_await takes them: g++ 12 destroys
        // temporaries of a co_await expression twice.
        const std::string message = event_message(*item);
        co_return co_await socket_.send_text(message);
    }

    Task<bool> on_activity(std::expected<TerminalActivity, RecvError> item) {
        if (!item) co_return item.error().kind == RecvError::Kind::lagged;
        if (!co_await flush()) co_return false;
        const std::string message = activity_message(*item);
        co_return co_await socket_.send_text(message);
    }

private:
    Task<bool> on_output(std::string text, bool waited) {
        // A piece that ends a quiet spell (typing's echo) is not held back; one
        // that was queued meanwhile belongs to a burst.
        auto now = Clock::now();
        bool quiet = waited && pending_.empty() && now - last_piece_ >= timing_.flush_delay;
        last_piece_ = now;
        if (pending_.empty()) pending_ = std::move(text);
        else pending_ += text;
        if (quiet || pending_.size() >= timing_.flush_bytes) co_return co_await flush();
        flush_at_ = now + timing_.flush_delay;
        flush_pending_ = true;
        co_return true;
    }

    Task<bool> flush() {
        flush_pending_ = false;
        if (pending_.empty()) co_return true;
        const std::string message = output_message(std::exchange(pending_, {}));
        co_return co_await socket_.send_text(message);
    }

    http::WebSocket& socket_;
    RelayTiming timing_;
    std::string pending_;
    bool flush_pending_ = false;
    Clock::time_point flush_at_{};
    Clock::time_point ping_at_ = Clock::now() + timing_.keep_alive;
    Clock::time_point last_piece_{};
};

}  // namespace

Task<void> send_output(http::WebSocket& socket, util::Broadcast<TerminalEvent>::Receiver output,
                       std::optional<util::Broadcast<TerminalActivity>::Receiver> activity,
                       util::CancellationToken stop, RelayTiming timing) {
    using namespace asio::experimental::awaitable_operators;
    // A cancelled session (server shutdown) ends the loop instead of throwing.
    co_await asio::this_coro::throw_if_cancelled(false);
    Relay relay(socket, timing);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (bool running = true; running && !stop.is_cancelled();) {
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) break;
        if (!co_await relay.send_due()) break;
        // What is already queued is taken without waiting.
        if (auto item = output.try_recv(); item || item.error().kind != RecvError::Kind::empty) {
            running = co_await relay.on_event(std::move(item), false);
            continue;
        }
        if (activity) {
            if (auto item = activity->try_recv(); item || item.error().kind != RecvError::Kind::empty) {
                running = co_await relay.on_activity(std::move(item));
                continue;
            }
        }
        timer.expires_at(relay.wake_at());
        if (activity) {
            auto woken = co_await (output.recv() || activity->recv() ||
                                   timer.async_wait(asio::as_tuple(asio::use_awaitable)) || stop.cancelled());
            if (woken.index() == 0) running = co_await relay.on_event(std::move(std::get<0>(woken)), true);
            if (woken.index() == 1) running = co_await relay.on_activity(std::move(std::get<1>(woken)));
        } else {
            auto woken = co_await (output.recv() || timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                                   stop.cancelled());
            if (woken.index() == 0) running = co_await relay.on_event(std::move(std::get<0>(woken)), true);
        }
    }
    co_await socket.close();
}

}  // namespace kestrova::routes::terminals
