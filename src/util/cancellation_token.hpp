#pragma once

#include <memory>

#include "util/awaitable.hpp"

namespace kestrova::util {

// A shareable stop flag for long-lived work (a pump, a watcher, a session
// loop). Copies share one state; cancel() is thread-safe, idempotent and wakes
// every coroutine waiting in cancelled(). A child token is cancelled with its
// parent (and with the parent's ancestors) but cancelling a child leaves the
// parent alone. cancelled() supports asio per-operation cancellation (see
// util/detail/wait_list.hpp); it then returns early with is_cancelled() still
// false, which is how the caller tells the two apart.
class CancellationToken {
public:
    CancellationToken();

    void cancel() const;
    bool is_cancelled() const;
    // Returns once the token is cancelled (or this wait itself is cancelled).
    Task<void> cancelled() const;
    CancellationToken child() const;

private:
    struct State;
    explicit CancellationToken(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace kestrova::util
