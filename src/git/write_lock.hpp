#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "util/async_mutex.hpp"
#include "util/awaitable.hpp"

namespace kestrova::git {

// One FIFO lock per repository directory, taken by every run that changes a
// repository so that two such requests never interleave their git commands.
// Keys are the directory as spelled by the caller; entries are never removed.
class WriteLocks {
public:
    // Holds the directory's lock until destroyed. Empty when the wait was
    // cancelled because the request went away; the caller must then stop.
    class Guard {
    public:
        Guard(std::shared_ptr<util::AsyncMutex> mutex, util::AsyncMutex::Guard guard)
            : mutex_(std::move(mutex)), guard_(std::move(guard)) {}

        explicit operator bool() const { return static_cast<bool>(guard_); }

    private:
        std::shared_ptr<util::AsyncMutex> mutex_;  // outlives guard_, declared first
        util::AsyncMutex::Guard guard_;
    };

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The clock measures the waits the log lines report (tests pass their own).
    explicit WriteLocks(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

    // Waits in arrival order without blocking a thread, logging the wait.
    Task<Guard> acquire(std::filesystem::path dir);

private:
    std::shared_ptr<util::AsyncMutex> mutex_for(const std::string& key);

    Clock clock_;

    std::mutex map_mutex_;
    std::unordered_map<std::string, std::shared_ptr<util::AsyncMutex>> locks_;
};

// "37.5ms", "1.204s": the wait as the lock's log lines show it.
std::string format_wait(std::chrono::nanoseconds wait);

}  // namespace kestrova::git
