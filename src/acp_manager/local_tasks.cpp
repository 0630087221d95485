/*
 * Gives each spawned task its own cancellation signal, kept in a map until the task ends, so
 * cancel_all can reach whatever is still running.
 */
#include "acp_manager/local_tasks.hpp"

#include <exception>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>

namespace kestrova::acp_manager {

void LocalTasks::spawn(Task<void> task) {
    std::uint64_t id = next_++;
    auto& signal = *signals_.emplace(id, std::make_unique<asio::cancellation_signal>()).first->second;
    // The handler ignores the exception, so a failure stops here, and erases the signal however
    // the task ended.
    asio::co_spawn(executor_, std::move(task),
                   asio::bind_cancellation_slot(signal.slot(), [this, id](std::exception_ptr) { signals_.erase(id); }));
    // Emitted after co_spawn, since before it nothing listens on the slot.
    if (cancelled_) signal.emit(asio::cancellation_type::terminal);
}

void LocalTasks::cancel_all() {
    cancelled_ = true;
    std::vector<asio::cancellation_signal*> signals;
    for (auto& [id, signal] : signals_) signals.push_back(signal.get());
    // Emitting never completes a task inline (completions are posted), so the map stays intact.
    for (auto* signal : signals) signal->emit(asio::cancellation_type::terminal);
}

}  // namespace kestrova::acp_manager
