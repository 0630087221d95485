#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/fd.hpp"
#include "platform/process_error.hpp"
#include "util/awaitable.hpp"

namespace kestrova::platform {

// One end of a pipe (a child's stdin, stdout or stderr) driven by the
// executor's reactor. One read and one write may be pending at a time. Every
// operation supports asio per-operation cancellation and then answers
// ProcessError::cancelled; bytes already read stay buffered for the next read.
class AsyncPipe {
public:
    AsyncPipe(asio::any_io_executor executor, Fd fd);
    AsyncPipe(AsyncPipe&&) noexcept;
    AsyncPipe& operator=(AsyncPipe&&) noexcept;
    ~AsyncPipe();

    // Some bytes into `buffer`; 0 at the end of the stream.
    Task<std::expected<std::size_t, ProcessError>> read_some(std::span<char> buffer);
    // The next line without its "\n" (or "\r\n"); nullopt at the end of the
    // stream. A last line without "\n" is still answered. A line longer than
    // `max_length` bytes answers line_too_long and is skipped up to its end.
    Task<std::expected<std::optional<std::string>, ProcessError>> read_line(std::size_t max_length);
    Task<std::expected<void, ProcessError>> write_all(std::string_view bytes);
    // Closes the descriptor (a child reading it sees the end of its input).
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::platform
