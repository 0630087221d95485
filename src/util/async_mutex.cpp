#include "util/async_mutex.hpp"

namespace kestrova::util {

AsyncMutex::Guard AsyncMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return Guard();
    locked_ = true;
    return Guard(this);
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    if (Guard guard = try_lock()) co_return guard;
    detail::Waiter waiter;
    co_await detail::park(waiters_, waiter, [this] { return !std::exchange(locked_, true); });
    bool owned;
    {
        std::lock_guard lock(mutex_);
        owned = waiter.state == detail::Waiter::State::woken;
        if (owned && !waiter.cancel_requested) co_return Guard(this);
    }
    // Woken with the lock but cancelled before running: pass the lock on.
    if (owned) release();
    co_return Guard();
}

void AsyncMutex::release() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty())
        locked_ = false;
    else
        waiters_.wake(*waiters_.front());  // the lock stays taken, now by the first waiter
}

}  // namespace kestrova::util
