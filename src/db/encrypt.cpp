/*
 * Reads a whole file into memory and writes a whole buffer to a file, passing the bytes through
 * unchanged. The two coroutines hand the blocking system calls to the blocking pool and resume
 * with the result. Failures come back as DbError values made from the system's error code.
 */
#include "db/encrypt.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/fd.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::db::encrypt {

namespace {

std::unexpected<DbError> os_failure() {
    // Reads errno, so it must be called straight after the failing call, before another one can
    // overwrite it.
    return std::unexpected(DbError::io(std::error_code(errno, std::system_category())));
}

std::expected<std::vector<std::uint8_t>, DbError> read_blocking(const std::filesystem::path& path) {
    platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return os_failure();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return os_failure();
    // Opening a directory for reading succeeds, so it has to be caught here.
    if (S_ISDIR(info.st_mode)) return std::unexpected(DbError::io(std::make_error_code(std::errc::is_a_directory)));
    std::vector<std::uint8_t> content;
    // The size is just a hint for the allocation; the loop reads until read returns 0, so a file
    // that grows or reports size 0 is still read to its end.
    content.reserve(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0);
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_failure();
        if (n == 0) return content;
        content.insert(content.end(), buffer, buffer + n);
    }
}

std::expected<void, DbError> write_blocking(const std::filesystem::path& path,
                                            const std::vector<std::uint8_t>& content) {
    platform::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return os_failure();
    std::size_t written = 0;
    // A write may take fewer bytes than offered: if 60 of 100 go out, the next call offers the
    // other 40. Empty content skips the loop and leaves an empty file.
    while (written < content.size()) {
        const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_failure();
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Task<std::expected<std::vector<std::uint8_t>, DbError>> read_file(std::filesystem::path path) {
    // Capturing by reference works because path is a by-value parameter and lives in the coroutine
    // frame until the work is done.
    co_return co_await util::run_blocking([&]() noexcept { return read_blocking(path); });
}

Task<std::expected<void, DbError>> write_file(std::filesystem::path path, std::vector<std::uint8_t> content) {
    co_return co_await util::run_blocking([&]() noexcept { return write_blocking(path, content); });
}

}  // namespace kestrova::db::encrypt
