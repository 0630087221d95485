/*
 * Reads and writes a pipe through an asio stream descriptor, as coroutines that answer errors as
 * values. read_line collects chunks from read_some in Impl::pending and cuts lines from it;
 * pending and discarding outlive a call, so a line may be completed by a later one. Cancellation,
 * whether thrown or returned by asio, ends as ProcessError::cancelled.
 */
#include "platform/async_pipe.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

namespace kestrova::platform {

namespace {

ProcessError from_asio(const boost::system::error_code& error) {
    if (error == asio::error::operation_aborted) return ProcessError::cancelled();
    return ProcessError::from_errno(error.value());
}

}  // namespace

struct AsyncPipe::Impl {
    // release hands the descriptor over to asio, which closes it from then on; keeping it in fd as
    // well would close it twice.
    Impl(asio::any_io_executor executor, Fd fd) : descriptor(std::move(executor), fd.release()) {}

    asio::posix::stream_descriptor descriptor;
    std::string pending;      // read but not yet answered as a line
    bool discarding = false;  // skipping the rest of a line that was too long
};

AsyncPipe::AsyncPipe(asio::any_io_executor executor, Fd fd)
    : impl_(std::make_unique<Impl>(std::move(executor), std::move(fd))) {}
// Defaulted here because Impl must be complete. A moved-from pipe has no Impl and can only be
// assigned to or destroyed.
AsyncPipe::AsyncPipe(AsyncPipe&&) noexcept = default;
AsyncPipe& AsyncPipe::operator=(AsyncPipe&&) noexcept = default;
AsyncPipe::~AsyncPipe() = default;

void AsyncPipe::close() {
    boost::system::error_code ignored;
    impl_->descriptor.close(ignored);
}

// Goes straight to the descriptor and past pending, so bytes buffered by read_line are answered
// only by read_line.
Task<std::expected<std::size_t, ProcessError>> AsyncPipe::read_some(std::span<char> buffer) {
    boost::system::error_code error;
    std::size_t got = 0;
    try {
        std::tie(error, got) = co_await impl_->descriptor.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                                          asio::as_tuple(asio::use_awaitable));
    } catch (const boost::system::system_error&) {
        error = asio::error::operation_aborted;  // cancelled before the read began
    }
    if (error == asio::error::eof) co_return 0;
    if (error) co_return std::unexpected(from_asio(error));
    co_return got;
}

Task<std::expected<std::optional<std::string>, ProcessError>> AsyncPipe::read_line(std::size_t max_length) {
    std::string& pending = impl_->pending;
    std::size_t scanned = 0;
    for (;;) {
        auto newline = pending.find('\n', scanned);
        if (newline != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            scanned = 0;
            // This newline ends the overlong line already reported, so its tail is dropped and the
            // search goes on with the next line.
            if (std::exchange(impl_->discarding, false)) continue;
            // The length is checked before "\r" is removed, so with a limit of 4 "abcd\r\n" is too
            // long.
            if (line.size() > max_length) co_return std::unexpected(ProcessError::line_too_long());
            if (line.ends_with('\r')) line.pop_back();
            co_return std::optional<std::string>(std::move(line));
        }
        if (impl_->discarding) {
            pending.clear();
        } else if (pending.size() > max_length) {
            // Dropping the start at once keeps an endless line from growing the buffer; discarding
            // makes later calls skip the rest.
            pending.clear();
            impl_->discarding = true;
            co_return std::unexpected(ProcessError::line_too_long());
        }
        // The bytes so far hold no newline, so the next search starts behind them instead of
        // rescanning.
        scanned = pending.size();

        std::array<char, 16384> chunk;
        auto got = co_await read_some(chunk);
        // pending is left as it is, so a call after a cancelled one continues the same line.
        if (!got) co_return std::unexpected(got.error());
        if (*got == 0) {
            if (pending.empty() || impl_->discarding) co_return std::optional<std::string>();
            std::string line = std::exchange(pending, {});
            if (line.ends_with('\r')) line.pop_back();
            co_return std::optional<std::string>(std::move(line));
        }
        pending.append(chunk.data(), *got);
    }
}

// The view is not copied, so its bytes must stay valid until the task ends. After an error part of
// them may have been written; the count is not reported.
Task<std::expected<void, ProcessError>> AsyncPipe::write_all(std::string_view bytes) {
    boost::system::error_code error;
    try {
        std::tie(error, std::ignore) = co_await asio::async_write(
            impl_->descriptor, asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
    } catch (const boost::system::system_error&) {
        error = asio::error::operation_aborted;
    }
    if (error) co_return std::unexpected(from_asio(error));
    co_return std::expected<void, ProcessError>();
}

}  // namespace kestrova::platform
