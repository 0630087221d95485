/*
 * Takes a path and content from a client and puts the content at that place below the project
 * root. check_file_name judges the text alone; resolve_upload_target does not call it, so a caller
 * that wants the name rules runs it first. Resolution goes from text to disk: the joined path is
 * normalized, its existing part is resolved through links, missing folders are made, and the
 * result is checked again before the file is opened. The content comes as a callback that receives
 * the open descriptor, so the same path serves bytes in memory and a file on disk.
 */
#include "files/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "files/file_error.hpp"
#include "files/regular_file.hpp"
#include "files/resolve.hpp"
#include "platform/fd.hpp"

namespace kestrova::files::upload {

namespace fs = std::filesystem;

namespace {

// Windows device names. They are compared with the part before the first dot, so "con.txt" is
// refused and "console.txt" is not.
constexpr std::array<std::string_view, 22> reserved_names{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<std::string> check_segment(std::string_view part) {
    if (part.empty()) return "file name is empty";
    // Two dots are refused anywhere in a segment, so "a..b" fails as well as "..".
    if (part.find("..") != std::string_view::npos || part.find('\0') != std::string_view::npos)
        return "invalid file name";
    if (part.back() == ' ' || part.back() == '.') return "invalid file name";
    // Without a dot, find gives npos and the whole segment is the stem.
    auto stem = part.substr(0, part.find('.'));
    for (auto reserved : reserved_names)
        if (equals_ignoring_ascii_case(stem, reserved)) return "invalid file name";
    return std::nullopt;
}

UploadFailure bad_request(std::string text) { return {400, std::move(text), std::nullopt}; }
UploadFailure io_failure(const std::error_code& ec) { return {500, io_error_text(ec), std::nullopt}; }
const char* outside = "path is outside project root";

// The nearest folder of `path` (itself or an ancestor) that exists.
fs::path nearest_existing(fs::path path) {
    // Ends at "/" at the latest, which has no relative part. lstat does not follow links, so a
    // dangling link counts as existing here and then fails in the caller's canonical call.
    for (;;) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 || !path.has_relative_path()) return path;
        path = path.parent_path();
    }
}

}  // namespace

std::optional<std::string> check_file_name(std::string_view path) {
    // Checked first, because a leading separator would otherwise show up as an empty segment and
    // be reported as "file name is empty".
    if (path.starts_with('/') || path.starts_with('\\')) return outside;
    std::string copy(path);
    for (auto& ch : copy)
        if (ch == '\\') ch = '/';
    std::string_view rest = copy;
    for (;;) {
        auto slash = rest.find('/');
        // At the last segment slash is npos and substr takes all that is left. "a/" leaves an
        // empty last segment and is refused.
        if (auto refused = check_segment(rest.substr(0, slash))) return refused;
        if (slash == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(slash + 1);
    }
}

ContentWriter bytes_content(std::string_view bytes) {
    // Holds a view, not a copy: the bytes must outlive the returned writer.
    return [bytes](int fd) -> std::error_code {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return last_error();
            // A write that takes nothing is an error, since the loop would otherwise never end.
            if (n == 0) return std::make_error_code(std::errc::io_error);
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    };
}

ContentWriter file_content(fs::path file) {
    // The path is kept by the writer, but the file is opened only when the writer runs, so it must
    // still be there then.
    return [file = std::move(file)](int fd) -> std::error_code {
        platform::Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in) return last_error();
        return copy_file_contents(in.get(), fd);
    };
}

std::expected<void, UploadFailure> resolve_upload_target(std::string_view project, std::string_view upload_path,
                                                         const ContentWriter& content, TargetOptions options) {
    std::error_code ec;
    // With its links resolved, the root can be compared with the resolved paths below.
    auto root = fs::canonical(fs::path(std::string(project)), ec);
    if (ec || project.find('\0') != std::string_view::npos)
        return std::unexpected(bad_request("project root path is invalid"));
    auto target = join_request_path(root.native(), upload_path).lexically_normal();
    if (!target.has_relative_path() || !target.has_filename() || !is_within(target, root))
        return std::unexpected(bad_request(outside));
    auto parent = target.parent_path();

    // Nothing is created before the existing part of the path is known to stay inside.
    auto existing = fs::canonical(nearest_existing(parent), ec);
    if (ec || !is_within(existing, root)) return std::unexpected(bad_request(outside));
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(io_failure(ec));
    auto canonical_parent = fs::canonical(parent, ec);
    if (ec || !is_within(canonical_parent, root)) return std::unexpected(bad_request(outside));
    // The root is canonical and the target normalized, so a difference here means that a folder on
    // the way is a link.
    if (options.refuse_links && canonical_parent != parent)
        return std::unexpected(bad_request("path goes through a link"));

    auto name = target.filename();
    if (name == "..") return std::unexpected(bad_request("invalid path"));
    auto destination = canonical_parent / name;
    struct stat link_st {};
    if (::lstat(destination.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
        if (options.refuse_links) return std::unexpected(bad_request("path goes through a link"));
        // A link is written through only when it leads to a place inside the project.
        auto resolved = fs::weakly_canonical(destination, ec);
        if (ec || !is_within(resolved, root) || !is_within(resolved.parent_path(), root))
            return std::unexpected(bad_request(outside));
        // Resolving the link beforehand leaves a destination that can be opened with O_NOFOLLOW.
        // The link's target may be missing, but its folder must exist.
        auto resolved_parent = fs::canonical(resolved.parent_path(), ec);
        if (ec || !is_within(resolved_parent, root)) return std::unexpected(bad_request(outside));
        destination = resolved_parent / resolved.filename();
    }

    const UploadFailure exists{409, "exists", std::string(upload_path)};
    struct stat st {};
    if (::stat(destination.c_str(), &st) == 0 && !options.overwrite) return std::unexpected(exists);
    // The checks above can be outdated by now: O_EXCL fails if a file has appeared since the stat,
    // O_NOFOLLOW if the last part has become a link.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (options.overwrite ? O_TRUNC : O_EXCL);
    auto fd = open_regular_file(destination, flags, 0666);
    if (!fd) {
        if (!options.overwrite && fd.error() == std::errc::file_exists) return std::unexpected(exists);
        return std::unexpected(io_failure(fd.error()));
    }
    if (auto err = content(fd->get())) return std::unexpected(io_failure(err));
    // Closed by hand because close can report a write error that came late; release keeps the Fd
    // from closing it a second time.
    if (::close(fd->release()) != 0) return std::unexpected(io_failure(last_error()));
    return {};
}

}  // namespace kestrova::files::upload
