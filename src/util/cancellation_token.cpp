#include "util/cancellation_token.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include "util/detail/wait_list.hpp"

namespace kestrova::util {

struct CancellationToken::State {
    std::mutex mutex;
    detail::WaitList waiters{mutex};
    std::atomic<bool> cancelled{false};
    std::vector<std::weak_ptr<State>> children;
    std::size_t children_after_prune = 0;
    // Keeps the chain to the root alive while a descendant lives, even when the
    // tokens in between are dropped.
    std::shared_ptr<State> parent;

    void cancel() {
        std::vector<std::weak_ptr<State>> to_cancel;
        {
            std::lock_guard lock(mutex);
            if (cancelled.exchange(true)) return;
            waiters.wake_all();
            to_cancel.swap(children);
        }
        // Outside our lock: a child only ever locks itself, so no lock order issue.
        for (auto& weak : to_cancel)
            if (auto child = weak.lock()) child->cancel();
    }

    // Dropped children are pruned whenever the list has doubled since the last
    // prune, so a long-lived parent with short-lived children stays small.
    void adopt(const std::shared_ptr<State>& child) {
        if (children.size() >= 2 * children_after_prune + 8) {
            std::erase_if(children, [](const std::weak_ptr<State>& weak) { return weak.expired(); });
            children_after_prune = children.size();
        }
        children.push_back(child);
    }
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}
CancellationToken::CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

void CancellationToken::cancel() const { state_->cancel(); }

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(); }

namespace {

// Holds the state itself, so the wait does not depend on the token object.
template <typename State>
Task<void> wait_cancelled(std::shared_ptr<State> state) {
    if (state->cancelled.load()) co_return;
    detail::Waiter waiter;
    co_await detail::park(state->waiters, waiter, [&] { return state->cancelled.load(); });
}

}  // namespace

Task<void> CancellationToken::cancelled() const { return wait_cancelled(state_); }

CancellationToken CancellationToken::child() const {
    auto child = std::make_shared<State>();
    child->parent = state_;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load()) {
            state_->adopt(child);
            return CancellationToken(child);
        }
    }
    child->cancelled = true;
    return CancellationToken(child);
}

}  // namespace kestrova::util
