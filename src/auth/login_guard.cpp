#include "auth/login_guard.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrova::auth {

using Clock = std::chrono::steady_clock;

LoginGuard::Slot::~Slot() {
    if (guard_) guard_->release_slot();
}

void LoginGuard::forget_stale(Clock::time_point now) {
    std::erase_if(peers_, [&](const auto& entry) { return now - entry.second.last_failure > options_.forget_after; });
}

Clock::duration LoginGuard::delay_for(const std::string& peer) {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    forget_stale(now);
    auto it = peers_.find(peer);
    if (it == peers_.end() || it->second.next_attempt <= now) return Clock::duration::zero();
    return it->second.next_attempt - now;
}

Task<LoginGuard::Slot> LoginGuard::admit(std::string peer) {
    if (auto wait = delay_for(peer); wait > Clock::duration::zero()) {
        asio::steady_timer timer(co_await asio::this_coro::executor, wait);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    util::detail::Waiter waiter;
    co_await util::detail::park(waiters_, waiter, [this] {
        if (busy_ >= options_.max_verifications) return false;
        ++busy_;
        return true;
    });
    bool owned;
    {
        std::lock_guard lock(mutex_);
        owned = waiter.state == util::detail::Waiter::State::woken;
        if (owned && !waiter.cancel_requested) co_return Slot(this);
    }
    // Handed a slot, but cancelled before running: pass it on.
    if (owned) release_slot();
    co_return Slot();
}

void LoginGuard::release_slot() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty())
        --busy_;
    else
        waiters_.wake(*waiters_.front());  // the slot passes straight to the first waiter
}

void LoginGuard::record_failure(const std::string& peer) {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    forget_stale(now);
    auto& record = peers_[peer];
    record.failures += 1;
    record.last_failure = now;
    if (record.failures <= options_.free_failures) return;
    unsigned doublings = std::min(record.failures - options_.free_failures - 1, 16u);
    auto delay = std::min<std::chrono::milliseconds>(options_.first_delay * (1LL << doublings), options_.max_delay);
    record.next_attempt = now + delay;
}

void LoginGuard::record_success(const std::string& peer) {
    std::lock_guard lock(mutex_);
    peers_.erase(peer);
}

}  // namespace kestrova::auth
