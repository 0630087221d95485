#pragma once

#include <cstddef>
#include <mutex>
#include <utility>

#include "util/awaitable.hpp"
#include "util/detail/wait_list.hpp"

namespace kestrova::util {

// A fair read-write lock for coroutines. Many readers or one writer hold it;
// waiters are served in the order they came, so a waiting writer keeps out
// readers that arrive after it (no writer starvation), and the readers queued
// behind a writer enter together once it leaves. Guards are RAII and movable
// and may be held across co_await. read() and write() support asio
// per-operation cancellation (see wait_list.hpp): a cancelled wait answers an
// empty guard, and a cancelled writer no longer holds back the readers behind
// it. The lock must outlive its guards and waiters.
class AsyncRwLock {
    enum class Mode { read, write };

    template <Mode mode>
    class BasicGuard {
    public:
        BasicGuard() = default;
        BasicGuard(BasicGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        BasicGuard& operator=(BasicGuard&& other) noexcept {
            if (this != &other) {
                unlock();
                lock_ = std::exchange(other.lock_, nullptr);
            }
            return *this;
        }
        ~BasicGuard() { unlock(); }

        explicit operator bool() const { return lock_ != nullptr; }
        void unlock() {
            if (lock_) std::exchange(lock_, nullptr)->release(mode);
        }

    private:
        friend class AsyncRwLock;
        explicit BasicGuard(AsyncRwLock* lock) : lock_(lock) {}
        AsyncRwLock* lock_ = nullptr;
    };

public:
    using ReadGuard = BasicGuard<Mode::read>;
    using WriteGuard = BasicGuard<Mode::write>;

    AsyncRwLock() = default;
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    Task<ReadGuard> read();
    Task<WriteGuard> write();
    // Empty guards when the lock cannot be taken at once (including when anyone waits).
    ReadGuard try_read();
    WriteGuard try_write();

private:
    bool try_acquire(Mode mode);  // with mutex_ held
    void grant_waiters();         // with mutex_ held
    void release(Mode mode);
    Task<bool> acquire(Mode mode);

    std::mutex mutex_;
    detail::WaitList waiters_{mutex_, [this] { grant_waiters(); }};
    std::size_t readers_ = 0;
    bool writer_ = false;
};

}  // namespace kestrova::util
