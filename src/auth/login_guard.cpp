/*
 * Counts login attempts per peer, makes admitted ones wait for a verification slot, and settles
 * each when its Attempt is destroyed. admit() records the attempt as in flight before it waits;
 * the destructor gives back the slot, then finish() turns the attempt into a failure or clears the
 * peer's failures. Attempts hold a plain pointer to the guard, so it must outlive them. finish()
 * and release_slot() lock mutex_ themselves and must be called without it.
 */
#include "auth/login_guard.hpp"

#include <algorithm>

namespace kestrova::auth {

// A moved-from or default attempt has no guard and settles nothing, so moving an attempt does not
// settle it twice.
LoginGuard::Attempt::~Attempt() {
    if (!guard_) return;
    if (has_slot_) guard_->release_slot();
    guard_->finish(peer_, succeeded_);
}

void LoginGuard::Attempt::succeeded() { succeeded_ = true; }

// Rounds up, so 1.2 s gives 2 and a client that waits that long does not come back early.
long long LoginGuard::Lockout::retry_after_seconds() const {
    auto seconds = std::chrono::ceil<std::chrono::seconds>(remaining).count();
    return std::max<long long>(seconds, 1);
}

void LoginGuard::forget_stale(Clock::time_point now) {
    std::erase_if(peers_, [&](const auto& entry) {
        // A record with attempts in flight must stay, since finish() lowers the count it finds
        // there.
        return entry.second.in_flight == 0 && now - entry.second.last_counted > options_.forget_after;
    });
}

// Every attempt admitted or failed counts; past the free ones each doubles the lockout.
void LoginGuard::lock_out(PeerRecord& record, Clock::time_point now) {
    record.last_counted = now;
    unsigned counted = record.failures + record.in_flight;
    if (counted <= options_.free_failures) return;
    // With 3 free failures and a first delay of 1 s, the 4th counted attempt has 0 doublings and
    // gives 1 s, the 5th gives 2 s, and the 9th would give 32 s but is cut to a max_delay of 30 s.
    unsigned doublings = std::min(counted - options_.free_failures - 1, 16u);
    auto delay = std::min<std::chrono::milliseconds>(options_.first_delay * (1LL << doublings), options_.max_delay);
    record.locked_until = std::max(record.locked_until, now + delay);
}

LoginGuard::Clock::duration LoginGuard::lockout_for(const std::string& peer) {
    std::lock_guard lock(mutex_);
    auto now = options_.now();
    forget_stale(now);
    auto it = peers_.find(peer);
    if (it == peers_.end() || it->second.locked_until <= now) return Clock::duration::zero();
    return it->second.locked_until - now;
}

Task<std::expected<LoginGuard::Attempt, LoginGuard::Lockout>> LoginGuard::admit(std::string peer) {
    Clock::duration locked{};
    {
        std::lock_guard lock(mutex_);
        auto now = options_.now();
        forget_stale(now);
        auto& record = peers_[peer];
        if (record.locked_until > now) {
            locked = record.locked_until - now;
        } else {
            record.in_flight += 1;
            lock_out(record, now);
        }
    }
    if (locked > Clock::duration::zero()) co_return std::unexpected(Lockout{locked});
    // From here on the destructor settles the attempt, even when the wait below is cancelled.
    Attempt attempt(this, std::move(peer));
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
        attempt.has_slot_ = owned && !waiter.cancel_requested;
    }
    // Handed a slot, but cancelled before running: pass it on.
    if (owned && !attempt.has_slot_) release_slot();
    co_return std::move(attempt);
}

void LoginGuard::finish(const std::string& peer, bool success) {
    std::lock_guard lock(mutex_);
    auto now = options_.now();
    auto& record = peers_[peer];
    record.in_flight -= 1;
    if (success) {
        record.failures = 0;
        record.locked_until = {};
        if (record.in_flight == 0) peers_.erase(peer);
        return;
    }
    // The attempt moves from in_flight to failures, so the sum stays the same and the same delay
    // starts again from now.
    record.failures += 1;
    lock_out(record, now);
}

void LoginGuard::release_slot() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty())
        --busy_;
    else
        waiters_.wake(*waiters_.front());  // the slot passes straight to the first waiter
}

}  // namespace kestrova::auth
