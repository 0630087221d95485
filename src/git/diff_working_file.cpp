/*
 * Tests, reads and writes working-tree files with plain POSIX calls. read_working_file goes over
 * the file twice: one read looks for a zero byte, then read_text_file loads the whole text. Only a
 * failure of the first pass is an error; when the second fails or finds bytes that are not UTF-8,
 * the text is simply absent.
 */
#include "git/diff_working_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "git/files.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t binary_probe_bytes = 8192;

}  // namespace

bool looks_binary(std::string_view bytes) {
    return bytes.substr(0, binary_probe_bytes).find('\0') != std::string_view::npos;
}

std::optional<std::string> read_text_file(const fs::path& path) {
    auto bytes = read_file(path);
    if (!bytes || !utf8::is_valid(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

std::expected<WorkingFile, GitError> read_working_file(const fs::path& path) {
    WorkingFile file;
    if (platform::path_exists(path)) {
        const platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return std::unexpected(GitError::of(GitError::Kind::file_open, util::os_error_text(errno)));
        char buffer[binary_probe_bytes];
        ssize_t n = 0;
        do {
            n = ::read(fd.get(), buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return std::unexpected(GitError::of(GitError::Kind::file_read, util::os_error_text(errno)));
        // Only the n bytes just read are searched, because the rest of the buffer is
        // uninitialised. An empty file gives n = 0 and is not binary.
        file.binary = std::find(buffer, buffer + n, '\0') != buffer + n;
    }
    file.text = read_text_file(path);
    return file;
}

std::expected<void, std::error_code> write_working_file(const fs::path& path, std::string_view content) {
    const platform::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
    // write may accept only part of the bytes, so each round drops the written front and carries
    // on with the rest.
    while (!content.empty()) {
        const ssize_t n = ::write(fd.get(), content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace kestrova::git
