#pragma once

#include <mutex>
#include <utility>

#include "util/awaitable.hpp"
#include "util/detail/wait_list.hpp"

namespace kestrova::util {

// A mutual-exclusion lock for coroutines. Waiters are served strictly in the
// order they came: unlocking hands the lock straight to the first waiter, so
// nobody can overtake it. The guard is RAII and movable, and may be held across
// co_await and released on another thread. lock() supports asio per-operation
// cancellation (see wait_list.hpp): a cancelled lock() answers an empty guard.
// The mutex must outlive its guards and waiters.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }

        // True when this guard holds the lock.
        explicit operator bool() const { return mutex_ != nullptr; }
        void unlock() {
            if (mutex_) std::exchange(mutex_, nullptr)->release();
        }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    Task<Guard> lock();
    // An empty guard when the lock is held (or others wait for it).
    Guard try_lock();

private:
    void release();

    std::mutex mutex_;
    detail::WaitList waiters_{mutex_};
    bool locked_ = false;
};

}  // namespace kestrova::util
