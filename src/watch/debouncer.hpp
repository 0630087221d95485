#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "watch/watch_event.hpp"

namespace kestrova::watch {

// Holds events back until every path they name has been quiet for the
// debounce time, then hands them out in arrival order. Repeats of the same
// kind on the same path collapse into one. Time is passed in, so the rules can
// be tested without waiting.
class Debouncer {
public:
    using Clock = std::chrono::steady_clock;

    Debouncer(std::chrono::milliseconds quiet_time, std::size_t max_pending, std::filesystem::path root);

    void add(WatchEvent event, Clock::time_point now);
    std::vector<WatchEvent> take_ready(Clock::time_point now);
    bool empty() const { return queue_.empty(); }
    std::size_t size() const { return queue_.size(); }

private:
    struct Pending {
        WatchEvent event;
        std::uint64_t seq = 0;
    };
    struct Latest {
        EventKind kind;
        std::uint64_t seq;
    };

    bool ready(const Pending& pending, Clock::time_point now) const;

    std::chrono::milliseconds quiet_time_;
    std::size_t max_pending_;
    std::filesystem::path root_;
    std::uint64_t next_seq_ = 0;
    std::vector<Pending> queue_;
    std::unordered_map<std::string, Clock::time_point> last_touch_;
    std::unordered_map<std::string, Latest> latest_;
};

}  // namespace kestrova::watch
