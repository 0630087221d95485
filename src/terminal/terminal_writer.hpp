#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "platform/pty.hpp"
#include "terminal/terminal_error.hpp"
#include "util/async_mutex.hpp"
#include "util/awaitable.hpp"

namespace kestrova::terminal {

// The input side of one run of a terminal. Writes never block a thread: a
// child that does not read its input only makes the writers of its own
// terminal wait. The lock orders whole sequences (a bracketed paste, a pump's
// answer) against other input; single writes take it themselves.
class TerminalWriter : public std::enable_shared_from_this<TerminalWriter> {
public:
    struct Impl;

    // `fd`: a non-blocking descriptor of the pty master.
    static std::shared_ptr<TerminalWriter> create(asio::any_io_executor executor, platform::Fd fd);
    ~TerminalWriter();

    Task<util::AsyncMutex::Guard> lock();
    // Writes every byte; the caller holds the lock. The bytes must stay alive until it returns.
    Task<std::expected<void, TerminalError>> write_locked(std::string_view bytes);
    // Takes the lock for one write.
    Task<std::expected<void, TerminalError>> write(std::string_view bytes);
    // Queues `bytes` as one write under the lock, from any thread (the output pump's answers).
    void post(std::string bytes);
    // Cancels a write in progress; later writes fail.
    void close();

private:
    explicit TerminalWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    util::AsyncMutex mutex_;
};

}  // namespace kestrova::terminal
