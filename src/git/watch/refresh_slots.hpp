#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "git/watch/events.hpp"
#include "util/awaitable.hpp"

namespace kestrova::git_watcher {

// The refresh state of one target: at most one refresh runs at a time, and
// requests that come meanwhile collapse into one rerun of the largest kind.
class RefreshSlot {
public:
    // True when the caller is to run the refresh now; false when one is
    // running and the request was recorded for its rerun.
    bool try_start(RefreshKind kind);
    // Called by the runner after each run: the kind to run again, or nothing
    // (the slot is then idle). Checked and cleared under one lock, so a request
    // can never slip in between and stay unserved.
    std::optional<RefreshKind> next_run();

private:
    std::mutex mutex_;
    bool running_ = false;
    std::optional<RefreshKind> pending_;
};

// A watcher's slots by target, created on first use; the repository's exists
// from the start.
class RefreshSlots {
public:
    RefreshSlots();
    std::shared_ptr<RefreshSlot> slot(const RefreshTarget& target);

private:
    std::mutex mutex_;
    std::map<RefreshTarget, std::shared_ptr<RefreshSlot>> slots_;
};

class NumstatMemo;

// What every refresh request of one watcher carries.
struct RefreshContext {
    std::string project_path;
    EventSender tx;
    std::shared_ptr<RefreshSlots> slots;
    // The repository's kept line counts; none where file stamps cannot be
    // trusted (network drives, whose clocks may differ from this one).
    std::shared_ptr<NumstatMemo> numstats = nullptr;
};

// Runs the request (and the reruns recorded meanwhile) or, when that target
// is being refreshed, only records it. After a submodule's refresh the
// repository's status follows the same way, since a submodule's change shows
// in its parent's status.
Task<void> dispatch_refresh(const RefreshContext& context, RefreshTarget target, RefreshKind kind);

}  // namespace kestrova::git_watcher
