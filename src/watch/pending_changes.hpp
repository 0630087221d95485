#pragma once

#include <chrono>
#include <optional>

#include "watch/file_change.hpp"

namespace kestrova::watch {

// The second stage of debouncing: classified batches are merged and sent as
// one, 300 ms after the last result while the merge is small, 1 s after it
// once it holds 4 or more changes and folders, and never later than 2 s after
// the first result. Time is passed in.
class PendingChanges {
public:
    using Clock = std::chrono::steady_clock;

    struct Timing {
        std::chrono::milliseconds short_wait{300};
        std::chrono::milliseconds long_wait{1000};
        std::chrono::milliseconds longest_wait{2000};
        std::size_t large_batch = 4;
    };

    PendingChanges() = default;
    explicit PendingChanges(Timing timing) : timing_(timing) {}

    void add(ChangeBatch batch, Clock::time_point now);
    std::optional<Clock::time_point> flush_at() const { return flush_at_; }
    bool empty() const { return pending_.empty(); }

    // The merged batch (one record per path, the latest; sorted modified
    // paths; outermost folders), or nothing when all is empty. Clears the state.
    std::optional<ChangeBatch> take();

private:
    Timing timing_;
    ChangeBatch pending_;
    std::optional<Clock::time_point> first_pending_deadline_;
    std::optional<Clock::time_point> flush_at_;
};

}  // namespace kestrova::watch
