/*
 * Keeps issued tokens with their issue times under a mutex; issue also sweeps out expired entries,
 * so abandoned tokens don't pile up.
 */
#include "db/redis_browser/delete_confirmations.hpp"

#include <iterator>

#include "util/uuid.hpp"

namespace kestrova::db::redis_browser {

DeleteConfirmations::DeleteConfirmations(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

std::string DeleteConfirmations::issue() {
    const auto now = now_();
    std::string token = util::uuid_v4();
    std::lock_guard lock(mutex_);
    std::erase_if(issued_, [&](const auto& entry) { return now - entry.second > lifetime; });
    issued_[token] = now;
    return token;
}

bool DeleteConfirmations::redeem(std::string_view token) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    auto it = issued_.find(std::string(token));
    if (it == issued_.end()) return false;
    // Exactly 60 seconds still counts. The entry is erased either way, so a second attempt finds
    // nothing.
    const bool fresh = now - it->second <= lifetime;
    issued_.erase(it);
    return fresh;
}

}  // namespace kestrova::db::redis_browser
