/*
 * Starts a coroutine on its own strand together with a shared cancellation signal, through which
 * the returned handle can later cancel it.
 */
#include "claws/loop_task.hpp"

#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

namespace kestrova::claws {

LoopTask LoopTask::spawn(const asio::any_io_executor& executor, Task<void> task) {
    auto strand = asio::make_strand(executor);
    auto signal = std::make_shared<asio::cancellation_signal>();
    // The handler keeps the signal alive until the task has ended.
    asio::co_spawn(strand, std::move(task),
                   asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
    return LoopTask(std::move(strand), std::move(signal));
}

// Returns before the task has ended; the captured pointer keeps the signal alive until the emit
// has run.
void LoopTask::abort() const {
    asio::post(strand_, [signal = signal_] { signal->emit(asio::cancellation_type::terminal); });
}

}  // namespace kestrova::claws
