#include "terminal/terminal_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/os_error.hpp"

namespace kestrova::terminal {

// Every use of the descriptor runs on one strand, so a close never races a
// write. The descriptor is written directly and joins the event loop only
// while a write waits for room: registered for good, every piece of the
// terminal's output would wake the loop.
struct TerminalWriter::Impl {
    Impl(asio::any_io_executor executor, platform::Fd fd) : strand(asio::make_strand(executor)), fd(std::move(fd)) {}
    asio::strand<asio::any_io_executor> strand;
    platform::Fd fd;
    // The wait of the write in progress, which close() cancels.
    asio::posix::stream_descriptor* room_wait = nullptr;
};

namespace {

TerminalError write_error(int errnum) { return {TerminalError::Kind::write, util::os_error_text(errnum)}; }

// Waits until the terminal takes input again; answers 0, or the error that
// ended the wait (ECANCELED when close() cancelled it).
Task<int> wait_for_room(TerminalWriter::Impl& impl) {
    int copy = ::fcntl(impl.fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) co_return errno;
    asio::posix::stream_descriptor room(impl.strand, copy);
    impl.room_wait = &room;
    auto [ec] = co_await room.async_wait(asio::posix::stream_descriptor::wait_write,
                                         asio::as_tuple(asio::use_awaitable));
    impl.room_wait = nullptr;
    co_return ec == asio::error::operation_aborted ? ECANCELED : ec.value();
}

}  // namespace

std::shared_ptr<TerminalWriter> TerminalWriter::create(asio::any_io_executor executor, platform::Fd fd) {
    auto impl = std::make_unique<Impl>(std::move(executor), std::move(fd));
    return std::shared_ptr<TerminalWriter>(new TerminalWriter(std::move(impl)));
}

TerminalWriter::TerminalWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TerminalWriter::~TerminalWriter() = default;

Task<util::AsyncMutex::Guard> TerminalWriter::lock() { return mutex_.lock(); }

Task<std::expected<void, TerminalError>> TerminalWriter::write_locked(std::string_view bytes) {
    // Named first: g++ 12 destroys a lambda temporary of a co_await expression twice.
    auto write_all = [self = shared_from_this(), bytes]() -> Task<std::expected<void, TerminalError>> {
        auto& impl = *self->impl_;
        std::string_view rest = bytes;
        while (!rest.empty()) {
            if (!impl.fd) co_return std::unexpected(write_error(EBADF));
            auto n = ::write(impl.fd.get(), rest.data(), rest.size());
            if (n > 0) {
                rest.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                co_return std::unexpected(write_error(errno));
            } else {
                int failure = co_await wait_for_room(impl);
                if (failure != 0) co_return std::unexpected(write_error(failure));
            }
        }
        co_return std::expected<void, TerminalError>{};
    };
    co_return co_await asio::co_spawn(impl_->strand, std::move(write_all), asio::use_awaitable);
}

Task<std::expected<void, TerminalError>> TerminalWriter::write(std::string_view bytes) {
    auto guard = co_await lock();
    co_return co_await write_locked(bytes);
}

void TerminalWriter::post(std::string bytes) {
    asio::co_spawn(
        impl_->strand,
        [self = shared_from_this(), bytes = std::move(bytes)]() -> Task<void> { co_await self->write(bytes); },
        asio::detached);
}

void TerminalWriter::close() {
    asio::post(impl_->strand, [self = shared_from_this()] {
        auto& impl = *self->impl_;
        impl.fd.reset();
        if (impl.room_wait) impl.room_wait->cancel();
    });
}

}  // namespace kestrova::terminal
