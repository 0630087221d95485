#include "util/async_rwlock.hpp"

namespace kestrova::util {

bool AsyncRwLock::try_acquire(Mode mode) {
    if (writer_ || !waiters_.empty()) return false;
    if (mode == Mode::read) {
        ++readers_;
        return true;
    }
    if (readers_ > 0) return false;
    writer_ = true;
    return true;
}

void AsyncRwLock::grant_waiters() {
    while (!waiters_.empty()) {
        detail::Waiter& first = *waiters_.front();
        if (static_cast<Mode>(first.kind) == Mode::write) {
            if (writer_ || readers_ > 0) return;
            writer_ = true;
            waiters_.wake(first);
            return;
        }
        if (writer_) return;
        ++readers_;
        waiters_.wake(first);
    }
}

void AsyncRwLock::release(Mode mode) {
    std::lock_guard lock(mutex_);
    if (mode == Mode::write)
        writer_ = false;
    else
        --readers_;
    grant_waiters();
}

// True when the lock was taken in `mode`; false when the wait was cancelled.
Task<bool> AsyncRwLock::acquire(Mode mode) {
    {
        std::lock_guard lock(mutex_);
        if (try_acquire(mode)) co_return true;
    }
    detail::Waiter waiter;
    waiter.kind = static_cast<int>(mode);
    co_await detail::park(waiters_, waiter, [&] { return try_acquire(mode); });
    bool owned;
    {
        std::lock_guard lock(mutex_);
        owned = waiter.state == detail::Waiter::State::woken;
        if (owned && !waiter.cancel_requested) co_return true;
    }
    // Granted but cancelled before running: give it back to the next in line.
    if (owned) release(mode);
    co_return false;
}

// The result of co_await is kept in a variable: g++ 12 mishandles the guard
// temporaries of a conditional expression that contains co_await.
Task<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
    bool acquired = co_await acquire(Mode::read);
    if (!acquired) co_return ReadGuard();
    co_return ReadGuard(this);
}

Task<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
    bool acquired = co_await acquire(Mode::write);
    if (!acquired) co_return WriteGuard();
    co_return WriteGuard(this);
}

AsyncRwLock::ReadGuard AsyncRwLock::try_read() {
    std::lock_guard lock(mutex_);
    return try_acquire(Mode::read) ? ReadGuard(this) : ReadGuard();
}

AsyncRwLock::WriteGuard AsyncRwLock::try_write() {
    std::lock_guard lock(mutex_);
    return try_acquire(Mode::write) ? WriteGuard(this) : WriteGuard();
}

}  // namespace kestrova::util
