#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "util/awaitable.hpp"

namespace kestrova::acp_manager {

// The tasks a connection starts on its own single-threaded context, each
// cancellable: when the connection ends they are cancelled together, so none
// is left waiting on something another thread could still wake. Use from the
// context's thread only; the set must outlive the context's run.
class LocalTasks {
public:
    explicit LocalTasks(asio::any_io_executor executor) : executor_(std::move(executor)) {}
    LocalTasks(const LocalTasks&) = delete;
    LocalTasks& operator=(const LocalTasks&) = delete;

    const asio::any_io_executor& executor() const { return executor_; }

    // Starts `task`; a failure or cancellation inside it ends only that task.
    void spawn(Task<void> task);
    // Cancels every task still running; later spawns are cancelled at once.
    void cancel_all();

    std::size_t running() const { return signals_.size(); }

private:
    asio::any_io_executor executor_;
    std::map<std::uint64_t, std::unique_ptr<asio::cancellation_signal>> signals_;
    std::uint64_t next_ = 0;
    bool cancelled_ = false;
};

}  // namespace kestrova::acp_manager
