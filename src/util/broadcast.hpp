#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "util/awaitable.hpp"
#include "util/detail/wait_list.hpp"

namespace kestrova::util {

// Why a broadcast receive gave no item.
struct RecvError {
    enum class Kind {
        lagged,     // the receiver fell behind; `missed` items are gone, the next receive goes on from the oldest held
        closed,     // every sender is gone (or close() was called) and this receiver has seen everything
        empty,      // try_recv only: nothing new yet
        cancelled,  // recv only: the wait was cancelled; nothing was consumed
    };
    Kind kind;
    std::uint64_t missed = 0;

    bool operator==(const RecvError&) const = default;
};

// A fixed-capacity multi-producer, multi-consumer broadcast ring, as event
// streams need it: every receiver sees, in order, each item sent after it
// subscribed. `send` is synchronous, thread-safe and never waits, so plain
// threads may call it. A receiver that falls more than `capacity` items behind
// loses the oldest: its next receive answers Lagged with the exact number lost
// and then continues from the oldest item still held. An item sent while nobody
// is subscribed is dropped. Once every Broadcast handle is gone (copies count as
// senders) or close() was called, receivers drain what they have not seen, then
// answer Closed. An item is freed as soon as every receiver that could see it has
// taken it. Receives support asio per-operation cancellation (see wait_list.hpp);
// a cancelled receive answers Cancelled and consumes nothing.
template <typename T>
class Broadcast {
    struct State;

public:
    class Receiver;

    explicit Broadcast(std::size_t capacity) : state_(std::make_shared<State>(capacity)) { assert(capacity > 0); }
    Broadcast(const Broadcast& other) : state_(other.state_) { add_sender(); }
    Broadcast(Broadcast&& other) noexcept = default;
    Broadcast& operator=(Broadcast other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Broadcast() { drop_sender(); }

    // Answers how many receivers will see the item (0: dropped, nobody listens or closed).
    std::size_t send(T item) const {
        std::lock_guard lock(state_->mutex);
        return state_->push(std::move(item));
    }

    Receiver subscribe() const { return Receiver(state_); }

    std::size_t receiver_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->receivers;
    }

    // Ends the stream for every receiver, whatever senders remain.
    void close() const {
        std::lock_guard lock(state_->mutex);
        state_->close();
    }

    class Receiver {
    public:
        Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), next_(other.next_) {}
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
                next_ = other.next_;
            }
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { release(); }

        // Waits for the next item. One receive at a time per receiver.
        Task<std::expected<T, RecvError>> recv() {
            for (;;) {
                if (auto now = try_recv(); now || now.error().kind != RecvError::Kind::empty) co_return now;
                detail::Waiter waiter;
                co_await detail::park(state_->waiters, waiter, [&] { return state_->has_news(next_); });
                std::lock_guard lock(state_->mutex);
                if (waiter.cancel_requested) co_return std::unexpected(RecvError{RecvError::Kind::cancelled});
            }
        }

        std::expected<T, RecvError> try_recv() {
            std::lock_guard lock(state_->mutex);
            return state_->take(next_);
        }

    private:
        friend class Broadcast;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {
            std::lock_guard lock(state_->mutex);
            ++state_->receivers;
            next_ = state_->tail;
        }
        void release() {
            if (!state_) return;
            auto state = std::move(state_);  // outlives the lock below
            std::lock_guard lock(state->mutex);
            state->leave(next_);
        }

        std::shared_ptr<State> state_;
        std::uint64_t next_ = 0;  // sequence number of the next item this receiver takes
    };

private:
    struct Slot {
        std::uint64_t seq = 0;
        std::size_t unread = 0;  // receivers that may still take it
        std::optional<T> value;
    };

    struct State {
        explicit State(std::size_t capacity) : slots(capacity) {}

        std::mutex mutex;
        detail::WaitList waiters{mutex};
        std::vector<Slot> slots;
        std::uint64_t tail = 0;  // sequence number of the next item sent
        std::size_t senders = 1;
        std::size_t receivers = 0;
        bool closed = false;

        std::uint64_t oldest_held() const { return tail > slots.size() ? tail - slots.size() : 0; }
        Slot& slot(std::uint64_t seq) { return slots[seq % slots.size()]; }

        std::size_t push(T item) {
            if (closed || receivers == 0) return 0;
            Slot& s = slot(tail);
            s.seq = tail++;
            s.unread = receivers;
            s.value.emplace(std::move(item));
            waiters.wake_all();
            return receivers;
        }

        bool has_news(std::uint64_t next) const { return next < tail || closed; }

        std::expected<T, RecvError> take(std::uint64_t& next) {
            if (next < oldest_held()) {
                std::uint64_t missed = oldest_held() - next;
                next = oldest_held();
                return std::unexpected(RecvError{RecvError::Kind::lagged, missed});
            }
            if (next == tail)
                return std::unexpected(RecvError{closed ? RecvError::Kind::closed : RecvError::Kind::empty});
            Slot& s = slot(next++);
            if (--s.unread > 0) return *s.value;
            T item = std::move(*s.value);
            s.value.reset();
            return item;
        }

        // A leaving receiver gives up its claim on the items it has not taken.
        void leave(std::uint64_t next) {
            --receivers;
            for (std::uint64_t seq = std::max(next, oldest_held()); seq < tail; ++seq) {
                Slot& s = slot(seq);
                if (--s.unread == 0) s.value.reset();
            }
        }

        void close() {
            closed = true;
            waiters.wake_all();
        }
    };

    void add_sender() {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void drop_sender() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) state_->close();
    }

    std::shared_ptr<State> state_;
};

}  // namespace kestrova::util
