#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "db/error.hpp"

// A bounded pool of blocking engine connections, used from the blocking pool
// only (every call may wait). Callers are served in arrival order; an idle
// connection is checked before it is lent again and retired when it sat idle
// or lived too long; closing refuses new work and ends each connection once it
// is handed back. Failures are driver kind: the opener's, or one of the two
// texts below.
namespace kestrova::db::driver {

struct PoolSettings {
    std::size_t max_connections = 5;
    std::chrono::steady_clock::duration acquire_timeout = std::chrono::seconds(30);
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(600);
    std::chrono::steady_clock::duration max_lifetime = std::chrono::seconds(3600);
};

inline constexpr std::string_view pool_timed_out_text = "pool timed out while waiting for an open connection";
inline constexpr std::string_view pool_closed_text = "attempted to acquire a connection on a closed pool";

template <class Connection>
class ConnectionPool {
    using Clock = std::chrono::steady_clock;

    struct Pooled {
        Connection connection;
        Clock::time_point born;
        Clock::time_point idle_since;
    };

    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Pooled> idle;
        std::size_t open = 0;  // idle and lent
        std::uint64_t next_ticket = 0;
        std::uint64_t serving = 0;          // the ticket whose turn it is
        std::set<std::uint64_t> abandoned;  // tickets whose waiters gave up
        std::size_t waiting = 0;
        bool closed = false;

        void advance() {
            ++serving;
            while (abandoned.erase(serving) > 0) ++serving;
        }
    };

public:
    using Opener = std::function<std::expected<Connection, DbError>()>;
    using Checker = std::function<bool(Connection&)>;

    // A lent connection; handed back (or ended, when the pool closed) on destruction.
    class Lease {
    public:
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (state_) give_back(*state_, std::move(pooled_));
        }
        Connection& operator*() { return pooled_.connection; }
        Connection* operator->() { return &pooled_.connection; }
        // The connection is broken: it is ended instead of going back.
        void discard() {
            if (!state_) return;
            {
                std::lock_guard lock(state_->mutex);
                --state_->open;
            }
            state_->changed.notify_all();
            state_.reset();
            [[maybe_unused]] Pooled ended = std::move(pooled_);
        }

    private:
        friend class ConnectionPool;
        Lease(std::shared_ptr<State> state, Pooled pooled) : state_(std::move(state)), pooled_(std::move(pooled)) {}
        std::shared_ptr<State> state_;
        Pooled pooled_;
    };

    ConnectionPool(PoolSettings settings, Opener open, Checker check)
        : settings_(settings), open_(std::move(open)), check_(std::move(check)), state_(std::make_shared<State>()) {}
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    ~ConnectionPool() { close(Clock::duration::zero()); }

    // Opens the first connection, so a wrong address or login fails here.
    std::expected<void, DbError> open_first() {
        auto first = open_();
        if (!first) return std::unexpected(std::move(first.error()));
        const auto now = Clock::now();
        std::lock_guard lock(state_->mutex);
        ++state_->open;
        state_->idle.push_back(Pooled{std::move(*first), now, now});
        return {};
    }

    // Waits (in turn, for at most the acquire time-out) for an idle connection or room for a new one.
    std::expected<Lease, DbError> acquire() {
        const auto deadline = Clock::now() + settings_.acquire_timeout;
        std::unique_lock lock(state_->mutex);
        const std::uint64_t ticket = state_->next_ticket++;
        auto my_turn = [&] {
            return state_->closed ||
                   (ticket == state_->serving && (!state_->idle.empty() || state_->open < settings_.max_connections));
        };
        ++state_->waiting;
        const bool served = state_->changed.wait_until(lock, deadline, my_turn);
        --state_->waiting;
        if (!served) {
            skip_ticket(lock, ticket);
            return std::unexpected(DbError::driver(std::string(pool_timed_out_text)));
        }
        if (state_->closed) return std::unexpected(DbError::driver(std::string(pool_closed_text)));
        state_->advance();
        while (!state_->idle.empty()) {
            Pooled pooled = std::move(state_->idle.front());
            state_->idle.pop_front();
            lock.unlock();
            if (usable(pooled)) {
                state_->changed.notify_all();
                return Lease(state_, std::move(pooled));
            }
            end_one(std::move(pooled));
            lock.lock();
        }
        ++state_->open;
        lock.unlock();
        state_->changed.notify_all();
        auto made = open_();
        if (!made) {
            {
                std::lock_guard relock(state_->mutex);
                --state_->open;
            }
            state_->changed.notify_all();
            return std::unexpected(std::move(made.error()));
        }
        const auto now = Clock::now();
        return Lease(state_, Pooled{std::move(*made), now, now});
    }

    // Refuses new work, ends the idle connections and waits up to `wait` for
    // the lent ones; those still out are ended when they come back.
    void close(Clock::duration wait) {
        std::deque<Pooled> idle;
        std::unique_lock lock(state_->mutex);
        state_->closed = true;
        state_->open -= state_->idle.size();
        idle.swap(state_->idle);
        state_->changed.notify_all();
        lock.unlock();
        idle.clear();
        lock.lock();
        state_->changed.wait_for(lock, wait, [&] { return state_->open == 0; });
    }

    std::size_t open_connections() const {
        std::lock_guard lock(state_->mutex);
        return state_->open;
    }
    std::size_t waiting_callers() const {
        std::lock_guard lock(state_->mutex);
        return state_->waiting;
    }

private:
    // A waiter that gave up passes its turn on, now or when it comes.
    void skip_ticket(std::unique_lock<std::mutex>& lock, std::uint64_t ticket) {
        if (ticket == state_->serving)
            state_->advance();
        else
            state_->abandoned.insert(ticket);
        lock.unlock();
        state_->changed.notify_all();
    }

    bool usable(Pooled& pooled) {
        const auto now = Clock::now();
        if (now - pooled.born > settings_.max_lifetime) return false;
        if (now - pooled.idle_since > settings_.idle_timeout) return false;
        return check_(pooled.connection);
    }

    // The connection ends with the parameter, outside the lock.
    void end_one(Pooled /*ended*/) {
        {
            std::lock_guard lock(state_->mutex);
            --state_->open;
        }
        state_->changed.notify_all();
    }

    static void give_back(State& state, Pooled pooled) {
        std::unique_lock lock(state.mutex);
        if (state.closed) {
            --state.open;
            lock.unlock();
            state.changed.notify_all();
            return;  // `pooled` ends here, outside the lock
        }
        pooled.idle_since = Clock::now();
        state.idle.push_back(std::move(pooled));
        lock.unlock();
        state.changed.notify_all();
    }

    PoolSettings settings_;
    Opener open_;
    Checker check_;
    std::shared_ptr<State> state_;
};

}  // namespace kestrova::db::driver
