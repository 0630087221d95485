#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "util/awaitable.hpp"
#include "util/detail/wait_list.hpp"

namespace kestrova::auth {

// Keeps login attempts from exhausting the machine or guessing quickly: at
// most a few Argon2 verifications run at once (each fills 19 MiB), the others
// wait their turn; and a peer that keeps failing is locked out for longer and
// longer. An attempt counts as a failure from the moment it is admitted until
// it succeeds, so guesses sent in parallel spend the same budget as guesses
// sent one after another. During a lockout attempts are refused at once,
// without looking at the key. A success forgets the peer's failures.
class LoginGuard {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::size_t max_verifications = 2;
        unsigned free_failures = 3;                   // failures before any lockout
        std::chrono::milliseconds first_delay{1000};  // doubles with each further failure
        std::chrono::milliseconds max_delay{30000};
        Clock::duration forget_after = std::chrono::minutes(15);
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
    };

    // An admitted attempt: counted as a failure unless succeeded() is called
    // before it is let go. It holds a verification slot when it converts to true.
    class Attempt {
    public:
        Attempt() = default;  // no attempt: counts nothing
        Attempt(Attempt&& other) noexcept
            : guard_(std::exchange(other.guard_, nullptr)),
              peer_(std::move(other.peer_)),
              has_slot_(std::exchange(other.has_slot_, false)) {}
        Attempt& operator=(Attempt&&) = delete;
        ~Attempt();
        // False when the wait for a slot was cancelled (still counted).
        explicit operator bool() const { return has_slot_; }
        void succeeded();

    private:
        friend class LoginGuard;
        Attempt(LoginGuard* guard, std::string peer) : guard_(guard), peer_(std::move(peer)) {}
        LoginGuard* guard_ = nullptr;
        std::string peer_;
        bool has_slot_ = false;
        bool succeeded_ = false;
    };

    // The peer must wait this long before its next attempt is looked at.
    struct Lockout {
        Clock::duration remaining;
        // Whole seconds, at least 1: the value of a Retry-After header.
        long long retry_after_seconds() const;
    };

    LoginGuard() : LoginGuard(Options{}) {}
    explicit LoginGuard(Options options) : options_(std::move(options)) {}
    LoginGuard(const LoginGuard&) = delete;
    LoginGuard& operator=(const LoginGuard&) = delete;

    // Refuses at once during the peer's lockout; otherwise counts the attempt
    // and waits for a free verification slot.
    Task<std::expected<Attempt, Lockout>> admit(std::string peer);

    // The peer's remaining lockout (zero when it may try now).
    Clock::duration lockout_for(const std::string& peer);

private:
    struct PeerRecord {
        unsigned failures = 0;   // attempts that ended without success
        unsigned in_flight = 0;  // admitted attempts not ended yet
        Clock::time_point locked_until{};
        Clock::time_point last_counted{};
    };
    // Both with mutex_ held.
    void forget_stale(Clock::time_point now);
    void lock_out(PeerRecord& record, Clock::time_point now);
    void finish(const std::string& peer, bool success);
    void release_slot();

    Options options_;
    std::mutex mutex_;
    util::detail::WaitList waiters_{mutex_};
    std::size_t busy_ = 0;
    std::map<std::string, PeerRecord> peers_;
};

}  // namespace kestrova::auth
