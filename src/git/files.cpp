/*
 * Reads a file into a string block by block until read reports the end, retrying interrupted
 * reads.
 */
#include "git/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.hpp"

namespace kestrova::git {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    // errno is taken when the lambda runs, so call it straight after the failed call, before
    // another call can change errno.
    auto failure = [] { return std::unexpected(std::error_code(errno, std::generic_category())); };
    const platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return failure();
    std::string content;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure();
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace kestrova::git
