/*
 * Makes one folder after checking the name, then the parent, then the joined target, and turns
 * each failure into an HTTP status with a text. The checks build on each other: the target is
 * joined only from a clean name and a resolved parent.
 */
#include "directories/create_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "ignore/gitignore.hpp"
#include "util/os_error.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::directories {

namespace fs = std::filesystem;

std::expected<DirectoryEntry, DirectoryError> create_directory(std::string_view parent, std::string_view name) {
    std::string trimmed(text::trim_white_space(name));
    // The explicit length 3 keeps the NUL in the set, since a plain literal would end before it.
    // Refusing '/' also matters for the join below, where an absolute right side would replace the
    // parent.
    bool bad_char = trimmed.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos;
    if (trimmed.empty() || trimmed == "." || trimmed == ".." || bad_char) {
        return std::unexpected(DirectoryError{400, "Invalid directory name"});
    }
    std::error_code ec;
    if (parent.find('\0') != std::string_view::npos || !fs::is_directory(fs::path(parent), ec)) {
        return std::unexpected(DirectoryError{400, "Parent directory does not exist"});
    }
    // Resolves links and ".." in the parent, so the containment test and the returned path both
    // use its real location.
    fs::path canonical_parent = fs::canonical(fs::path(parent), ec);
    if (ec) return std::unexpected(DirectoryError{400, "Parent directory does not exist"});

    fs::path target = canonical_parent / trimmed;
    if (!ignore::is_within(target, canonical_parent) || target == canonical_parent) {
        return std::unexpected(DirectoryError{403, "Path traversal not allowed"});
    }
    // Anything there, a dangling link included, is in the way.
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) {
        return std::unexpected(DirectoryError{409, "Directory already exists"});
    }
    if (::mkdir(target.c_str(), 0777) != 0) {
        // Saved at once, because later calls may overwrite errno.
        int error = errno;
        if (error == EACCES || error == EPERM) return std::unexpected(DirectoryError{403, "Permission denied"});
        return std::unexpected(DirectoryError{500, util::os_error_text(error)});
    }
    return DirectoryEntry{.name = trimmed, .path = text::path_text(target), .is_dir = true};
}

}  // namespace kestrova::directories
