#include "terminal/terminal_writer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "util/os_error.hpp"

namespace kestrova::terminal {

// Every use of the descriptor runs on one strand, so a close never races a write.
struct TerminalWriter::Impl {
    Impl(asio::any_io_executor executor, int fd) : strand(asio::make_strand(executor)), descriptor(strand, fd) {}
    asio::strand<asio::any_io_executor> strand;
    asio::posix::stream_descriptor descriptor;
};

std::shared_ptr<TerminalWriter> TerminalWriter::create(asio::any_io_executor executor, platform::Fd fd) {
    auto impl = std::make_unique<Impl>(std::move(executor), fd.release());
    return std::shared_ptr<TerminalWriter>(new TerminalWriter(std::move(impl)));
}

TerminalWriter::TerminalWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TerminalWriter::~TerminalWriter() = default;

Task<util::AsyncMutex::Guard> TerminalWriter::lock() { return mutex_.lock(); }

Task<std::expected<void, std::string>> TerminalWriter::write_locked(std::string_view bytes) {
    // Named first: g++ 12 destroys a lambda temporary of a co_await expression twice.
    auto write_all = [self = shared_from_this(), bytes]() -> Task<std::expected<void, std::string>> {
        auto& descriptor = self->impl_->descriptor;
        if (!descriptor.is_open()) co_return std::unexpected(util::os_error_text(EBADF));
        auto [ec, n] = co_await asio::async_write(descriptor, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return std::unexpected(util::os_error_text(ec.value()));
        co_return std::expected<void, std::string>{};
    };
    co_return co_await asio::co_spawn(impl_->strand, std::move(write_all), asio::use_awaitable);
}

Task<std::expected<void, std::string>> TerminalWriter::write(std::string_view bytes) {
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
        boost::system::error_code ignored;
        self->impl_->descriptor.close(ignored);
    });
}

}  // namespace kestrova::terminal
