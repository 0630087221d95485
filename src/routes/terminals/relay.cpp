#include <exception>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "routes/terminals/messages.hpp"
#include "routes/terminals/socket.hpp"

namespace kestrova::routes::terminals {

namespace {

using Clock = std::chrono::steady_clock;
using terminal::TerminalActivity;
using terminal::TerminalEvent;
using util::RecvError;

// One relay: a loop per source (output, activity, the timer) over shared
// batching state. The loops run on the socket's executor one at a time (a
// strand) and take turns at their co_awaits, so the state needs no lock;
// writes keep their order through the socket's write lock. Separate loops
// rather than one wait on every source at once: such a wait costs a coroutine
// per source for as long as it lasts, which is the whole life of an idle socket.
class Relay {
public:
    Relay(http::WebSocket& socket, RelayTiming timing, const asio::any_io_executor& executor)
        : socket_(socket), timing_(timing), timer_(executor, ping_at_) {}

    Task<void> relay_output(util::Broadcast<TerminalEvent>::Receiver output) {
        // A stopped loop (the relay or the server ending) ends instead of throwing.
        co_await asio::this_coro::throw_if_cancelled(false);
        for (bool running = true; running;) {
            // What is already queued is taken without waiting.
            if (auto item = output.try_recv(); item || item.error().kind != RecvError::Kind::empty) {
                running = co_await on_event(std::move(item), false);
                continue;
            }
            auto item = co_await output.recv();
            running = co_await on_event(std::move(item), true);
        }
    }

    Task<void> relay_activity(util::Broadcast<TerminalActivity>::Receiver activity) {
        co_await asio::this_coro::throw_if_cancelled(false);
        for (bool running = true; running;) {
            auto item = co_await activity.recv();
            running = co_await on_activity(std::move(item));
        }
    }

    // Sends the batch after its quiet time and the pings.
    Task<void> keep_time() {
        co_await asio::this_coro::throw_if_cancelled(false);
        for (bool running = true; running;) {
            timer_.expires_at(wake_at());
            // Ends early when the output moved the deadline forward.
            co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
            // Named: with `if (!co_await ...) co_return;` g++ 12 mislaid this
            // coroutine's parameters.
            auto state = co_await asio::this_coro::cancellation_state;
            running = state.cancelled() == asio::cancellation_type::none;
            if (running) running = co_await send_due();
        }
    }

private:
    Clock::time_point wake_at() const { return flush_pending_ ? std::min(flush_at_, ping_at_) : ping_at_; }

    // Wakes the timer loop when the next deadline came forward.
    void deadline_changed() {
        if (wake_at() < timer_.expiry()) timer_.expires_at(wake_at());
    }

    // False once a send failed.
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

    Task<bool> on_output(std::string text, bool waited) {
        // A piece that ends a quiet spell (typing's echo) is not held back; one
        // that was queued meanwhile belongs to a burst.
        auto now = Clock::now();
        bool quiet = waited && pending_.empty() && now - last_piece_ >= timing_.flush_delay;
        last_piece_ = now;
        if (pending_.empty())
            pending_ = std::move(text);
        else
            pending_ += text;
        if (quiet || pending_.size() >= timing_.flush_bytes) co_return co_await flush();
        flush_at_ = now + timing_.flush_delay;
        flush_pending_ = true;
        deadline_changed();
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
    asio::steady_timer timer_;
};

// Runs the loops until the first one ends, then stops the others and waits
// for them. A group of fixed size: the ranged one keeps a queue and more
// state for the whole life of the socket.
template <typename... Loops>
Task<void> run_until_one_ends(Loops... loops) {
    // Named: g++ 12 mis-destroys temporaries of a co_await expression.
    auto group = asio::experimental::make_parallel_group(std::move(loops)...);
    auto outcome = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    std::exception_ptr failure;
    std::apply([&](const auto&, const auto&... ended) { ((failure = failure ? failure : ended), ...); }, outcome);
    if (failure) std::rethrow_exception(failure);
}

// The relay's loops as one wait. A plain function, not a coroutine: only the
// chosen loops' operations are built, and they move into the wait's frame;
// as locals of the session they would each keep room in its frame for the
// whole life of the socket.
Task<void> relay_loops(Relay& relay, const asio::any_io_executor& executor,
                       util::Broadcast<TerminalEvent>::Receiver output,
                       std::optional<util::Broadcast<TerminalActivity>::Receiver> activity,
                       std::optional<Task<void>> alongside) {
    auto outputs = asio::co_spawn(executor, relay.relay_output(std::move(output)), asio::deferred);
    auto times = asio::co_spawn(executor, relay.keep_time(), asio::deferred);
    if (activity && alongside) {
        auto activities = asio::co_spawn(executor, relay.relay_activity(std::move(*activity)), asio::deferred);
        auto inputs = asio::co_spawn(executor, std::move(*alongside), asio::deferred);
        return run_until_one_ends(std::move(outputs), std::move(times), std::move(activities), std::move(inputs));
    }
    if (activity) {
        auto activities = asio::co_spawn(executor, relay.relay_activity(std::move(*activity)), asio::deferred);
        return run_until_one_ends(std::move(outputs), std::move(times), std::move(activities));
    }
    if (alongside) {
        auto inputs = asio::co_spawn(executor, std::move(*alongside), asio::deferred);
        return run_until_one_ends(std::move(outputs), std::move(times), std::move(inputs));
    }
    return run_until_one_ends(std::move(outputs), std::move(times));
}

}  // namespace

Task<void> send_output(http::WebSocket& socket, util::Broadcast<TerminalEvent>::Receiver output,
                       std::optional<util::Broadcast<TerminalActivity>::Receiver> activity, RelayTiming timing,
                       std::optional<Task<void>> alongside) {
    // A cancelled session (server shutdown) still closes the socket.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto executor = co_await asio::this_coro::executor;
    Relay relay(socket, timing, executor);
    auto loops = relay_loops(relay, executor, std::move(output), std::move(activity), std::move(alongside));
    co_await std::move(loops);
    co_await socket.close();
}

}  // namespace kestrova::routes::terminals
