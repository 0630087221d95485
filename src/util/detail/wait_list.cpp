#include "util/detail/wait_list.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace kestrova::util::detail {

namespace {

// Lives in the waiting coroutine's cancellation slot for the length of the wait.
struct CancelWaiter {
    WaitList* list;
    Waiter* waiter;

    void operator()(asio::cancellation_type_t type) const {
        if (type != asio::cancellation_type::none) list->cancel(*waiter);
    }
};

}  // namespace

void WaitList::push_back(Waiter& waiter) {
    waiter.prev = tail_;
    waiter.next = nullptr;
    if (tail_)
        tail_->next = &waiter;
    else
        head_ = &waiter;
    tail_ = &waiter;
    waiter.state = Waiter::State::queued;
}

void WaitList::unlink(Waiter& waiter) {
    (waiter.prev ? waiter.prev->next : head_) = waiter.next;
    (waiter.next ? waiter.next->prev : tail_) = waiter.prev;
    waiter.prev = waiter.next = nullptr;
}

void WaitList::finish(Waiter& waiter, Waiter::State state) {
    waiter.state = state;
    if (waiter.blocking) {
        waiter.blocking->notify_one();
        return;
    }
    // Moving the function out first drops its hold on the executor's work count
    // as soon as the resumption is queued.
    auto resume = std::move(waiter.resume);
    resume();
}

void WaitList::wake(Waiter& waiter) {
    unlink(waiter);
    finish(waiter, Waiter::State::woken);
}

void WaitList::wake_all() {
    while (head_) wake(*head_);
}

void WaitList::cancel(Waiter& waiter) {
    std::lock_guard lock(mutex_);
    waiter.cancel_requested = true;
    if (waiter.state != Waiter::State::queued) return;
    unlink(waiter);
    finish(waiter, Waiter::State::cancelled);
    if (withdrawn_) withdrawn_();
}

Task<void> park(WaitList& list, Waiter& waiter, FunctionRef<bool()> ready) {
    auto initiate = [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        // Installed before the waiter is visible, so no wake can race with it.
        if (slot.is_connected()) slot.template emplace<CancelWaiter>(&list, &waiter);
        auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);

        std::lock_guard lock(list.mutex());
        waiter.resume = [handler = std::move(handler), work = std::move(work)]() mutable {
            asio::post(std::move(handler));
        };
        if (waiter.cancel_requested) {
            waiter.state = Waiter::State::cancelled;
            std::exchange(waiter.resume, {})();
        } else if (ready()) {
            waiter.state = Waiter::State::woken;
            std::exchange(waiter.resume, {})();
        } else {
            list.push_back(waiter);
        }
    };
    try {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiate, asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        // The coroutine was cancelled before it could wait; asio reports that
        // by throwing, which must not escape the primitives.
        std::lock_guard lock(list.mutex());
        waiter.cancel_requested = true;
        waiter.state = Waiter::State::cancelled;
    }
}

void wait_blocking(std::unique_lock<std::mutex>& lock, WaitList& list, Waiter& waiter) {
    std::condition_variable woken;
    waiter.blocking = &woken;
    list.push_back(waiter);
    woken.wait(lock, [&] { return waiter.state != Waiter::State::queued; });
    waiter.blocking = nullptr;
}

}  // namespace kestrova::util::detail
