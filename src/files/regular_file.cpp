/*
 * Opens project files without assuming what a path holds: the file is opened first and then
 * checked through its descriptor, so the answer is about the very file opened. Reading and copying
 * both take their source from open_regular_file, and reading as text adds a UTF-8 check. Failures
 * come back as error codes, with a category of its own for entries that are not regular files.
 */
#include "files/regular_file.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/file_error.hpp"
#include "util/utf8.hpp"

namespace kestrova::files {

namespace {

class FileCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "files"; }
    std::string message(int) const override { return "Not a regular file"; }
};

bool is_other_than_file_or_folder(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace

std::error_code not_regular_file() {
    // Error categories are compared by address, so one static object serves every call. The value
    // 1 is not zero, which makes the code test as an error.
    static const FileCategory category;
    return {1, category};
}

std::expected<platform::Fd, std::error_code> open_regular_file(const std::filesystem::path& path, int flags,
                                                               mode_t mode) {
    platform::Fd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode));
    if (!fd) {
        // A FIFO without a reader refuses a non-blocking writer (ENXIO); say what it is instead.
        auto err = last_error();
        // With O_CREAT and O_EXCL an existing entry fails as file_exists whatever it is, and that
        // answer is passed on unchanged, even for a FIFO.
        if (err != std::errc::file_exists && is_other_than_file_or_folder(path))
            return std::unexpected(not_regular_file());
        return std::unexpected(err);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
        return std::unexpected(not_regular_file());
    }
    return fd;
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path) {
    auto fd = open_regular_file(path, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_error());
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> read_regular_text(const std::filesystem::path& path) {
    auto bytes = read_regular_file(path);
    if (!bytes || !utf8::is_valid(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

std::error_code copy_file_contents(int in, int out) {
    for (;;) {
        // The null offset makes sendfile move the file position of in, so each round goes on where
        // the last one ended: 2.5 GiB takes at least three rounds, then one that returns 0.
        ssize_t n = ::sendfile(out, in, nullptr, 1 << 30);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        if (n == 0) return {};
    }
}

std::error_code copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto in = open_regular_file(from, O_RDONLY);
    if (!in) return in.error();
    struct stat st {};
    if (::fstat(in->get(), &st) != 0) return last_error();
    // Only the nine permission bits are kept, so a 04755 source gives a 0755 copy.
    const mode_t permissions = st.st_mode & 0777;
    platform::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions));
    if (!out) return last_error();
    if (auto ec = copy_file_contents(in->get(), out.get())) return ec;
    // The mode given to open() passed through the umask; the copy keeps the source's bits.
    if (::fchmod(out.get(), permissions) != 0) return last_error();
    return {};
}

}  // namespace kestrova::files
