#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "util/awaitable.hpp"
#include "util/detail/wait_list.hpp"

namespace kestrova::auth {

// Keeps login attempts from exhausting the machine or guessing quickly: at
// most a few Argon2 verifications run at once (each fills 19 MiB), the others
// wait their turn; and a peer that keeps failing waits longer and longer
// before its next attempt is verified. A success forgets the peer's failures.
class LoginGuard {
public:
    struct Options {
        std::size_t max_verifications = 2;
        unsigned free_failures = 3;                             // failures before any delay
        std::chrono::milliseconds first_delay{1000};            // doubles with each further failure
        std::chrono::milliseconds max_delay{30000};
        std::chrono::steady_clock::duration forget_after = std::chrono::minutes(15);
    };

    // A verification slot; give it back by letting it go.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept : guard_(std::exchange(other.guard_, nullptr)) {}
        Slot& operator=(Slot&&) = delete;
        ~Slot();
        // False when the wait was cancelled.
        explicit operator bool() const { return guard_ != nullptr; }

    private:
        friend class LoginGuard;
        explicit Slot(LoginGuard* guard) : guard_(guard) {}
        LoginGuard* guard_ = nullptr;
    };

    LoginGuard() : LoginGuard(Options{}) {}
    explicit LoginGuard(Options options) : options_(options) {}
    LoginGuard(const LoginGuard&) = delete;
    LoginGuard& operator=(const LoginGuard&) = delete;

    // Waits out the peer's delay, then for a free slot.
    Task<Slot> admit(std::string peer);
    void record_failure(const std::string& peer);
    void record_success(const std::string& peer);

    // How long the peer would wait now (for tests and the log).
    std::chrono::steady_clock::duration delay_for(const std::string& peer);

private:
    struct PeerRecord {
        unsigned failures = 0;
        std::chrono::steady_clock::time_point next_attempt{};
        std::chrono::steady_clock::time_point last_failure{};
    };
    void release_slot();
    void forget_stale(std::chrono::steady_clock::time_point now);  // with mutex_ held

    Options options_;
    std::mutex mutex_;
    util::detail::WaitList waiters_{mutex_};
    std::size_t busy_ = 0;
    std::map<std::string, PeerRecord> peers_;
};

}  // namespace kestrova::auth
