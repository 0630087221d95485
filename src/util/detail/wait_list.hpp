#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

#include "util/awaitable.hpp"

// The parking mechanism shared by the channels, locks and tokens of util/.
// A primitive keeps its state and one WaitList behind its own std::mutex; a
// coroutine that has to wait puts a Waiter (living in its own frame) on the list
// and suspends. Whoever changes the state wakes waiters under the same mutex;
// a woken coroutine is always posted back to its own executor, never resumed on
// the waker's thread. A cancellation emitted on the waiting coroutine's slot
// takes the waiter off the list under the mutex, so a waiter is woken or
// cancelled, never both; a cancellation that arrives after the wake only sets
// `cancel_requested`, which the primitive reads when the coroutine resumes to
// leave the state untouched (an item stays queued rather than being lost).
// A parked coroutine counts as outstanding work of its executor, so run() does
// not return under it. As with asio's own operations, emit a cancellation on
// the waiting coroutine's executor, and race waits with `||` only on a strand
// or a single-threaded context (util::with_timeout does this for you).
namespace kestrova::util::detail {

// A non-owning reference to a callable; only for calls during the callee's run.
template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
public:
    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
        FunctionRef(F&& f)
    noexcept  // NOLINT(google-explicit-constructor)
        : object_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* object, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
          }) {}

    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};

struct Waiter {
    enum class State : unsigned char { idle, queued, woken, cancelled };

    // Every field is guarded by the owning primitive's mutex.
    State state = State::idle;
    bool cancel_requested = false;
    int kind = 0;  // free for the primitive (read or write, room granted, ...)
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    std::condition_variable* blocking = nullptr;  // set for a plain thread waiting in wait_blocking
    std::move_only_function<void()> resume;       // posts the suspended coroutine to its executor
};

class WaitList {
public:
    // `withdrawn` runs under the mutex after a cancelled waiter left the list
    // (a lock uses it to let the waiters behind a cancelled writer in).
    explicit WaitList(std::mutex& mutex, std::function<void()> withdrawn = {})
        : mutex_(mutex), withdrawn_(std::move(withdrawn)) {}
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;

    std::mutex& mutex() { return mutex_; }

    // The following require the mutex to be held.
    bool empty() const { return head_ == nullptr; }
    Waiter* front() const { return head_; }
    void push_back(Waiter& waiter);
    // Takes a queued waiter off the list and schedules it to run.
    void wake(Waiter& waiter);
    void wake_all();

    // Takes `waiter` off the list if it is still there; called by the
    // cancellation handler. Locks the mutex itself.
    void cancel(Waiter& waiter);

private:
    void unlink(Waiter& waiter);
    static void finish(Waiter& waiter, Waiter::State state);

    std::mutex& mutex_;
    std::function<void()> withdrawn_;
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
};

// Suspends the calling coroutine on `list` until it is woken or its wait is
// cancelled. `ready` runs under the mutex just before queueing: when it answers
// true the wait ends at once (it may take what it found, e.g. a free lock).
// Must be called without the mutex held. On return `waiter.state` is woken or
// cancelled; read it (and cancel_requested) under the mutex.
Task<void> park(WaitList& list, Waiter& waiter, FunctionRef<bool()> ready);

// The same for a plain thread: blocks on a condition variable. `lock` holds the
// list's mutex on entry and on return. Plain-thread waits cannot be cancelled.
void wait_blocking(std::unique_lock<std::mutex>& lock, WaitList& list, Waiter& waiter);

}  // namespace kestrova::util::detail
