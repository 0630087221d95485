#include "git/untracked_lines.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/fd.hpp"

namespace kestrova::git::status {

namespace {

// A file is binary when a NUL byte occurs among its first 8192 bytes.
constexpr std::size_t binary_probe_bytes = 8192;

using platform::Fd;

// Opens `relative` below the directory `root` one component at a time, never
// following a link, and only when the last one is a regular file.
Fd open_regular_file(int root, std::string_view relative) {
    Fd dir(::dup(root));
    while (dir) {
        const std::size_t slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        if (name.empty() || name == "." || name == "..") return Fd(-1);
        if (slash == std::string_view::npos) {
            // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
            Fd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat info {};
            if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Fd(-1);
            return file;
        }
        dir = Fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        relative.remove_prefix(slash + 1);
    }
    return Fd(-1);
}

// The line count of a text file, read in pieces; nothing for a binary file or
// a read error.
std::optional<std::uint32_t> count_lines(int fd) {
    char buffer[64 * 1024];
    std::size_t seen = 0;
    std::uint32_t lines = 0;
    char last = '\n';
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        if (seen < binary_probe_bytes &&
            chunk.substr(0, binary_probe_bytes - seen).find('\0') != std::string_view::npos)
            return std::nullopt;
        seen += chunk.size();
        for (char c : chunk) lines += c == '\n';
        last = chunk.back();
    }
    return last == '\n' ? lines : lines + 1;
}

}  // namespace

void count_untracked_lines(std::vector<GitFileChange>& changes, const std::filesystem::path& repo_dir) {
    Fd root(::open(repo_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return;
    for (auto& change : changes) {
        Fd file = open_regular_file(root.get(), change.path);
        if (!file) continue;
        if (auto lines = count_lines(file.get())) {
            change.additions = *lines;
            change.deletions = 0;
        }
    }
}

}  // namespace kestrova::git::status
