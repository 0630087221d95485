/*
 * Reads, overwrites and opens for sending files that already exist inside a project, and maps file
 * names to content types. The three operations share a path: existing_file resolves the name and
 * refuses folders, then open_existing opens the target and refuses anything but a regular file.
 * From there they work on the open descriptor rather than on the path. Failures travel back as a
 * FileError with a status and a message.
 */
#include "files/content.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "files/file_error.hpp"
#include "files/regular_file.hpp"
#include "files/resolve.hpp"
#include "platform/fd.hpp"
#include "util/utf8.hpp"

namespace kestrova::files {

namespace {

constexpr std::string_view octet_stream = "application/octet-stream";

// Keys are lower case because the lookup compares them with a lowered extension. A type missing
// here, such as html, is sent as octet_stream.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> type_table{{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"eot", "application/vnd.ms-fontobject"},
}};

// The text after the last dot, when the name has a dot that is not its first character.
std::string ascii_lower_extension(std::string_view name) {
    // "Photo.PNG" gives "png" and "a.tar.gz" gives "gz", while ".gitignore" and "name." give an
    // empty string. Only ASCII letters are lowered.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    for (auto& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return ext;
}

bool is_folder(const std::filesystem::path& path) {
    struct stat st {};
    // Links are followed, so a link to a folder counts as one. A failed stat answers false and
    // leaves the error to the open that comes next.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The whole file, its buffer sized from its length; nothing past `max_bytes`.
std::expected<std::string, FileError> read_whole(int fd, std::uint64_t max_bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(access_or_io_error(last_error(), 400));
    auto length = static_cast<std::uint64_t>(st.st_size);
    // Refuses an oversized file before reading any of it; a file of exactly `max_bytes` passes.
    if (length > max_bytes) return std::unexpected(FileError{400, too_large_text(max_bytes)});
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(length));
    char buffer[1 << 16];
    // Reads to the end of the file rather than to the measured length, which only sizes the
    // buffer, so a file that shrinks or grows meanwhile is still read to its real end.
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(access_or_io_error(last_error(), 400));
        }
        if (n == 0) break;
        // The file grew while it was read.
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes)
            return std::unexpected(FileError{400, too_large_text(max_bytes)});
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::expected<std::filesystem::path, FileError> existing_file(std::string_view project, std::string_view rel) {
    auto resolved = resolve_existing_path(project, rel);
    if (!resolved) return std::unexpected(resolved.error());
    // Checked ahead of the open so that a folder gets its own message.
    if (is_folder(resolved->target)) return std::unexpected(FileError{400, "Path is a directory"});
    return std::move(resolved->target);
}

// Opened without waiting on a FIFO or device, and only a regular file is kept.
std::expected<platform::Fd, FileError> open_existing(const std::filesystem::path& file, int flags) {
    // The mode matters only when the flags include O_CREAT.
    auto fd = open_regular_file(file, flags, 0666);
    if (!fd) return std::unexpected(access_or_io_error(fd.error(), 400));
    return std::move(*fd);
}

}  // namespace

std::string_view content_type_for_name(std::string_view name) {
    auto ext = ascii_lower_extension(name);
    if (ext.empty() || !utf8::is_valid(ext)) return octet_stream;
    for (const auto& [key, type] : type_table)
        if (key == ext) return type;
    return octet_stream;
}

// The comparison ignores ASCII case, so "Page.HTML" counts too.
bool is_active_document_name(std::string_view name) {
    auto ext = ascii_lower_extension(name);
    return ext == "svg" || ext == "html" || ext == "htm" || ext == "xhtml";
}

// Shared by both size checks in read_whole, so they answer alike.
std::string too_large_text(std::uint64_t max_bytes) {
    return "File is too large to open as text (over " + std::to_string(max_bytes) + " bytes)";
}

std::expected<std::string, FileError> read_text_blocking(std::string_view project, std::string_view rel,
                                                         std::uint64_t max_bytes) {
    auto target = existing_file(project, rel);
    if (!target) return std::unexpected(target.error());
    auto fd = open_existing(*target, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    auto bytes = read_whole(fd->get(), max_bytes);
    if (!bytes) return std::unexpected(bytes.error());
    // Validated once over the whole content, since a character of several bytes may be split
    // between two reads.
    if (!utf8::is_valid(*bytes)) return std::unexpected(FileError{400, "stream did not contain valid UTF-8"});
    return std::move(*bytes);
}

std::expected<void, FileError> write_text_blocking(std::string_view project, std::string_view rel,
                                                   std::string_view content) {
    auto target = existing_file(project, rel);
    if (!target) return std::unexpected(target.error());
    // The canonical target holds no link; one put there since must not be followed.
    auto fd = open_existing(*target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
    if (!fd) return std::unexpected(fd.error());
    // write may take only part of the data: if it takes 6 of 10 bytes, the next round offers the
    // last 4. Empty content skips the loop and leaves the file truncated.
    while (!content.empty()) {
        ssize_t n = ::write(fd->get(), content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(access_or_io_error(last_error(), 400));
        }
        // Without this a write that takes nothing would repeat for ever.
        if (n == 0) return std::unexpected(FileError{400, "failed to write whole buffer"});
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closed by hand because some file systems report a failed write only at close. release()
    // gives up ownership first, so the Fd does not close the same number again.
    if (::close(fd->release()) != 0) return std::unexpected(access_or_io_error(last_error(), 400));
    return {};
}

std::expected<RawFile, FileError> mime_for_path(std::string_view project, std::string_view rel) {
    auto target = existing_file(project, rel);
    if (!target) return std::unexpected(target.error());
    // The type comes from the resolved name: a link "a.txt" to "b.png" gives image/png. The
    // returned view refers to constant text, so it outlives `target`.
    auto type = content_type_for_name(target->filename().native());
    auto fd = open_existing(*target, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    // The size is taken from the open descriptor, so it describes the very file that is sent even
    // if the path is replaced meanwhile.
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(access_or_io_error(last_error(), 400));
    return RawFile{std::move(*fd), static_cast<std::uint64_t>(st.st_size), type};
}

}  // namespace kestrova::files
