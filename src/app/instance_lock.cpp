/*
 * Elects one process per configuration folder through an exclusive flock, and uses the locked file
 * itself to pass the holder's address to later starts. The winner empties the file in acquire and
 * fills it through record_address once it listens; a loser polls until it reads a complete line or
 * its time runs out.
 */
#include "app/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "platform/config_dir.hpp"
#include "util/os_error.hpp"

namespace kestrova::app {

namespace {

constexpr std::string_view lock_file_name = "server.lock";
constexpr auto address_poll = std::chrono::milliseconds(100);

// The address the holder recorded: one line, complete only with its line feed.
std::optional<std::string> recorded_address(int fd) {
    char buffer[512];
    ssize_t n;
    // pread at offset 0 leaves the file position alone, so every poll rereads from the start.
    do n = ::pread(fd, buffer, sizeof buffer, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(n));
    auto end = text.find('\n');
    // Text without its line feed counts as not recorded yet, so a poll that meets a half-written
    // address tries again.
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    return std::string(text.substr(0, end));
}

AppError failure(const std::filesystem::path& dir, int error) {
    return {AppError::Kind::lock_failed, dir.string() + ": " + util::os_error_text(error)};
}

}  // namespace

std::expected<InstanceLock, AppError> InstanceLock::acquire(const std::filesystem::path& config_dir,
                                                            std::chrono::milliseconds wait_for_address) {
    if (auto made = platform::create_private_dir(config_dir); !made)
        return std::unexpected(failure(config_dir, made.error().value()));
    const auto file = config_dir / lock_file_name;
    // O_NOFOLLOW makes a symbolic link under this name fail the open, so the truncation below
    // cannot empty some other file.
    platform::Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(failure(config_dir, errno));

    const auto deadline = std::chrono::steady_clock::now() + wait_for_address;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            // Whatever a former holder recorded is no longer true.
            if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(failure(config_dir, errno));
            return InstanceLock(std::move(fd));
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return std::unexpected(failure(config_dir, errno));
        if (auto address = recorded_address(fd.get()))
            return std::unexpected(AppError{AppError::Kind::already_running, config_dir.string(), *address});
        // Checked after the lock attempt and the read, so a zero wait still gets one of each. A
        // holder that ends meanwhile leaves the lock to the next round.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(AppError{AppError::Kind::still_starting, config_dir.string()});
        std::this_thread::sleep_for(address_poll);
    }
}

bool InstanceLock::record_address(std::string_view address) {
    std::string line = std::string(address) + "\n";
    // Emptied first, so a shorter address leaves no tail of a longer one.
    if (::ftruncate(fd_.get(), 0) != 0) return false;
    ssize_t written;
    do written = ::pwrite(fd_.get(), line.data(), line.size(), 0);
    while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(line.size());
}

}  // namespace kestrova::app
