#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/awaitable.hpp"
#include "util/detail/wait_list.hpp"

namespace kestrova::util {

enum class OneShotError {
    closed,     // the sender was dropped without sending (or the value was already taken)
    cancelled,  // the wait was cancelled; a value sent later can still be received
};

// A single value handed from one sender to one receiver: the reply slot of a
// request. send() is synchronous and callable from any thread; a sender dropped
// without sending closes the pair. wait() supports asio per-operation
// cancellation (see wait_list.hpp).
template <typename T>
class OneShot {
    struct State;

public:
    class Sender;
    class Receiver;

    static std::pair<Sender, Receiver> create() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }

    class Sender {
    public:
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() { release(); }

        // False when the receiver is gone (the value is dropped). A sender sends once.
        bool send(T value) {
            auto state = std::exchange(state_, nullptr);
            if (!state) return false;
            std::lock_guard lock(state->mutex);
            state->sender_done = true;
            if (!state->receiver_alive) return false;
            state->value.emplace(std::move(value));
            state->waiters.wake_all();
            return true;
        }

        bool receiver_alive() const {
            if (!state_) return false;
            std::lock_guard lock(state_->mutex);
            return state_->receiver_alive;
        }

    private:
        friend class OneShot;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void release() {
            if (!state_) return;
            auto state = std::move(state_);  // outlives the lock below
            std::lock_guard lock(state->mutex);
            state->sender_done = true;
            state->waiters.wake_all();
        }
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { release(); }

        Task<std::expected<T, OneShotError>> wait() {
            State& s = *state_;
            {
                std::lock_guard lock(s.mutex);
                if (s.sender_done) co_return s.take();
            }
            detail::Waiter waiter;
            co_await detail::park(s.waiters, waiter, [&] { return s.sender_done; });
            std::lock_guard lock(s.mutex);
            if (waiter.cancel_requested) co_return std::unexpected(OneShotError::cancelled);
            co_return s.take();
        }

    private:
        friend class OneShot;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void release() {
            if (!state_) return;
            std::optional<T> dropped;  // destroyed after the lock is released
            {
                std::lock_guard lock(state_->mutex);
                state_->receiver_alive = false;
                dropped.swap(state_->value);
            }
            state_.reset();
        }
        std::shared_ptr<State> state_;
    };

private:
    struct State {
        std::mutex mutex;
        detail::WaitList waiters{mutex};
        std::optional<T> value;
        bool sender_done = false;
        bool receiver_alive = true;

        std::expected<T, OneShotError> take() {
            if (!value) return std::unexpected(OneShotError::closed);
            T taken = std::move(*value);
            value.reset();
            return taken;
        }
    };
};

}  // namespace kestrova::util
