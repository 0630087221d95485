#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// One-time tokens that confirm a Redis key deletion in strict safe mode: a
// token is valid once, for 60 seconds after it was issued.
namespace kestrova::db::redis_browser {

class DeleteConfirmations {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration lifetime = std::chrono::seconds(60);

    explicit DeleteConfirmations(std::function<Clock::time_point()> now = [] { return Clock::now(); });

    // A new random token; tokens past their lifetime are dropped on the way.
    std::string issue();
    // Removes the token; true when it was issued and is still within its lifetime.
    bool redeem(std::string_view token);

private:
    std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::unordered_map<std::string, Clock::time_point> issued_;  // guarded by mutex_
};

}  // namespace kestrova::db::redis_browser
