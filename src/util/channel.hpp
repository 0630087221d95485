#pragma once

#include <cassert>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/awaitable.hpp"
#include "util/detail/wait_list.hpp"

namespace kestrova::util {

enum class TrySendResult { sent, full, closed };

// A multi-producer, single-consumer queue of T, bounded (senders wait while it
// is full, in the order they came) or unbounded. Senders are copyable handles;
// the receiver is one movable handle. The channel closes when every sender is
// gone, when either side calls close(), or when the receiver is dropped; the
// receiver still drains what was queued before it answers nullopt, and senders
// fail from then on. recv() and send() support asio per-operation cancellation
// (see wait_list.hpp): a cancelled recv answers nullopt and leaves every item
// queued; a cancelled send answers false and its item is not queued. Room that
// frees up goes to the longest-waiting sender. blocking_send is for plain threads.
template <typename T>
class Channel {
    struct State;

public:
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    class Sender;
    class Receiver;

    // A capacity of `unbounded` never makes senders wait.
    static std::pair<Sender, Receiver> create(std::size_t capacity) {
        assert(capacity > 0);
        auto state = std::make_shared<State>(capacity);
        return {Sender(state), Receiver(state)};
    }

    class Sender {
    public:
        Sender(const Sender& other) : state_(other.state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender other) noexcept {
            std::swap(state_, other.state_);
            return *this;
        }
        ~Sender() {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) state_->close();
        }

        // Waits while the channel is full; false when it is closed (or the wait was cancelled).
        Task<bool> send(T item) const {
            State& s = *state_;
            for (;;) {
                {
                    std::lock_guard lock(s.mutex);
                    if (s.closed) co_return false;
                    if (s.has_room()) {
                        s.push(std::move(item));
                        co_return true;
                    }
                }
                detail::Waiter waiter;
                co_await detail::park(s.senders_waiting, waiter, [&] { return s.closed || s.has_room(); });
                std::lock_guard lock(s.mutex);
                if (waiter.kind == granted_room) co_return s.use_granted_room(std::move(item), waiter.cancel_requested);
                if (waiter.cancel_requested) co_return false;
            }
        }

        // For plain threads: blocks while the channel is full; false when it is closed.
        bool blocking_send(T item) const {
            State& s = *state_;
            std::unique_lock lock(s.mutex);
            while (!s.closed) {
                if (s.has_room()) {
                    s.push(std::move(item));
                    return true;
                }
                detail::Waiter waiter;
                detail::wait_blocking(lock, s.senders_waiting, waiter);
                if (waiter.kind == granted_room) return s.use_granted_room(std::move(item), false);
            }
            return false;
        }

        TrySendResult try_send(T item) const {
            std::lock_guard lock(state_->mutex);
            if (state_->closed) return TrySendResult::closed;
            if (!state_->has_room()) return TrySendResult::full;
            state_->push(std::move(item));
            return TrySendResult::sent;
        }

        void close() const {
            std::lock_guard lock(state_->mutex);
            state_->close();
        }

        // True once the channel is closed, for instance because the receiver went away.
        bool closed() const {
            std::lock_guard lock(state_->mutex);
            return state_->closed;
        }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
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

        // The next item; nullopt once the channel is closed and drained, or when
        // this wait was cancelled. One receive at a time.
        Task<std::optional<T>> recv() {
            State& s = *state_;
            for (;;) {
                {
                    std::lock_guard lock(s.mutex);
                    if (!s.items.empty()) co_return s.pop();
                    if (s.closed) co_return std::nullopt;
                }
                detail::Waiter waiter;
                co_await detail::park(s.receiver_waiting, waiter, [&] { return !s.items.empty() || s.closed; });
                std::lock_guard lock(s.mutex);
                if (waiter.cancel_requested) co_return std::nullopt;
            }
        }

        // No more sends; what is queued can still be received.
        void close() const {
            std::lock_guard lock(state_->mutex);
            state_->close();
        }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void release() {
            if (!state_) return;
            std::deque<T> dropped;  // destroyed after the lock is released
            {
                std::lock_guard lock(state_->mutex);
                state_->close();
                dropped.swap(state_->items);
            }
            state_.reset();
        }
        std::shared_ptr<State> state_;
    };

private:
    static constexpr int granted_room = 1;

    struct State {
        explicit State(std::size_t capacity) : capacity(capacity) {}

        std::mutex mutex;
        detail::WaitList receiver_waiting{mutex};
        detail::WaitList senders_waiting{mutex};
        std::deque<T> items;
        std::size_t capacity;
        std::size_t granted = 0;  // room promised to woken senders that have not run yet
        std::size_t senders = 1;
        bool closed = false;

        // Waiting senders go first, so nobody overtakes them.
        bool has_room() const { return items.size() + granted < capacity && senders_waiting.empty(); }

        void push(T item) {
            items.push_back(std::move(item));
            if (!receiver_waiting.empty()) receiver_waiting.wake(*receiver_waiting.front());
        }

        T pop() {
            T item = std::move(items.front());
            items.pop_front();
            grant_room();
            return item;
        }

        // Free room goes to the first waiting sender. It is only promised: the
        // sender queues its item when it runs, so a sender cancelled meanwhile
        // (a lost timeout race) answers false with nothing queued.
        void grant_room() {
            if (senders_waiting.empty() || items.size() + granted >= capacity) return;
            detail::Waiter& first = *senders_waiting.front();
            first.kind = granted_room;
            ++granted;
            senders_waiting.wake(first);
        }

        bool use_granted_room(T item, bool cancelled) {
            --granted;
            if (cancelled || closed) {
                grant_room();
                return false;
            }
            push(std::move(item));
            return true;
        }

        void close() {
            closed = true;
            receiver_waiting.wake_all();
            senders_waiting.wake_all();
        }
    };
};

}  // namespace kestrova::util
