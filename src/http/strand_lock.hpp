#pragma once

#include <list>
#include <memory>

#include <boost/asio/steady_timer.hpp>

#include "util/awaitable.hpp"
#include "util/use_tuple.hpp"

namespace kestrova::http::detail {

// FIFO lock for coroutines that all run on one strand (a connection's writes).
// No atomics needed: every call happens on that strand.
class StrandLock {
public:
    // True once the lock is held; false when the waiting coroutine was cancelled.
    Task<bool> lock() {
        if (!held_) {
            held_ = true;
            co_return true;
        }
        auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
        waiters_.push_back(waiter);
        co_await waiter->timer.async_wait(util::use_tuple);
        if (waiter->granted) co_return true;
        std::erase(waiters_, waiter);
        co_return false;
    }

    // Takes the lock only when it is free.
    bool try_lock() {
        if (held_) return false;
        held_ = true;
        return true;
    }

    void unlock() {
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        auto next = waiters_.front();
        waiters_.pop_front();
        next->granted = true;
        next->timer.cancel();
    }

private:
    struct Waiter {
        explicit Waiter(const asio::any_io_executor& ex) : timer(ex, asio::steady_timer::time_point::max()) {}
        asio::steady_timer timer;
        bool granted = false;
    };
    bool held_ = false;
    // A list, not a deque: an empty deque already holds a block, and every socket has a lock.
    std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace kestrova::http::detail
