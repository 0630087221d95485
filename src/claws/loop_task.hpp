#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include "util/awaitable.hpp"

namespace kestrova::claws {

// A task on a strand of its own that can be aborted from any thread: the
// abort is emitted on the task's strand, where its waits are.
class LoopTask {
public:
    static LoopTask spawn(const asio::any_io_executor& executor, Task<void> task);
    // Cancels the wait the task is in; an ended task ignores it.
    void abort() const;

private:
    LoopTask(asio::strand<asio::any_io_executor> strand, std::shared_ptr<asio::cancellation_signal> signal)
        : strand_(std::move(strand)), signal_(std::move(signal)) {}
    asio::strand<asio::any_io_executor> strand_;
    std::shared_ptr<asio::cancellation_signal> signal_;
};

}  // namespace kestrova::claws
