/*
 * Creates, renames, copies, moves, deletes and trashes entries inside a project. Each operation
 * first resolves its paths against the project root, then makes its change with a call that can
 * fail, and turns that failure into a FileError with a status. Destinations are checked twice: an
 * early stat catches the plain case, and the creating or renaming call itself refuses an entry
 * that appeared since. A move tries a rename first and falls back to copy and remove only between
 * file systems.
 */
#include "files/entry_ops.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "files/file_error.hpp"
#include "files/resolve.hpp"
#include "files/tree_copy.hpp"
#include "platform/fd.hpp"
#include "platform/trash.hpp"

namespace kestrova::files {

namespace fs = std::filesystem;

namespace {

const FileError destination_exists{409, "Destination already exists"};

// Any failure of stat counts as absent, so a dangling link passes as free here and is left for the
// later step to refuse.
bool exists_following_links(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A folder itself, not a link to one.
bool is_real_folder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copy and move answer a bad source as 404 and anything outside the project as 403.
FileError map_source_error(FileError e) {
    // Decided by the message text, so the wording used by the path resolvers must keep this
    // phrase. Otherwise only 400 becomes 404; other statuses pass unchanged.
    if (e.message.find("outside project root") != std::string::npos)
        e.status = 403;
    else if (e.status == 400)
        e.status = 404;
    return e;
}

// Unlike a bad source, a bad destination keeps its 400.
FileError map_destination_error(FileError e) {
    if (e.message.find("outside project root") != std::string::npos) e.status = 403;
    return e;
}

struct SourceAndDestination {
    fs::path root;
    fs::path source;
    fs::path destination;
};

using Resolver = std::expected<ResolvedPath, FileError> (*)(std::string_view, std::string_view);

// The caller chooses how the source is resolved: copy passes resolve_existing_path and move passes
// resolve_entry_path. The source is resolved first, so when both paths are bad its error is the
// one reported.
std::expected<SourceAndDestination, FileError> resolve_pair(std::string_view project, std::string_view source,
                                                            std::string_view destination, Resolver resolve_source) {
    auto from = resolve_source(project, source);
    if (!from) return std::unexpected(map_source_error(from.error()));
    auto to = resolve_new_path(project, destination);
    if (!to) return std::unexpected(map_destination_error(to.error()));
    if (exists_following_links(to->target)) return std::unexpected(destination_exists);
    return SourceAndDestination{std::move(from->root), std::move(from->target), std::move(to->target)};
}

// rename(2) that never replaces what is at the destination.
std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    // The kernel makes the check and the rename one step and fails with EEXIST, so no entry can
    // slip in between them.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    return last_error();
}

FileError copy_failure(const std::error_code& ec) {
    if (ec == std::errc::file_exists) return destination_exists;
    return internal_io_error(ec);
}

std::expected<void, FileError> copy_entry(const SourceAndDestination& p, LinkCopy links,
                                          std::vector<fs::path>* copied = nullptr) {
    // Copying "a" to "a/b" would have the copy walk into its own output, so it is refused before
    // anything is written.
    if (is_real_folder(p.source) && is_within(p.destination, p.source))
        return std::unexpected(FileError{400, "Cannot copy a folder into itself"});
    if (auto ec = copy_tree(p.source, p.destination, p.root, links, copied)) return std::unexpected(copy_failure(ec));
    return {};
}

// Copy, then remove exactly what was copied: a failed copy removes nothing.
std::expected<void, FileError> move_by_copy(const SourceAndDestination& p) {
    std::vector<fs::path> copied;
    if (auto done = copy_entry(p, LinkCopy::keep, &copied); !done) return done;
    // If the removal fails, the finished copy stays at the destination and the error is returned.
    if (auto ec = remove_copied(copied)) return std::unexpected(internal_io_error(ec));
    return {};
}

FileError removal_failure(const std::error_code& ec) {
    // EACCES and EPERM both mean a refusal by the system and are answered as 403 rather than as an
    // internal error.
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return {403, "Permission denied"};
    return internal_io_error(ec);
}

std::error_code remove_entry(const fs::path& path) {
    std::error_code ec;
    // A link to a folder takes the second branch, which removes the link and leaves the folder
    // alone. An entry that is already gone sets no error, so it counts as removed.
    if (is_real_folder(path))
        fs::remove_all(path, ec);
    else
        fs::remove(path, ec);
    return ec;
}

// Delete and trash act on something inside the project, never on the project itself.
std::expected<fs::path, FileError> removable_entry(std::string_view project, std::string_view rel) {
    auto resolved = resolve_entry_path(project, rel);
    if (!resolved) return std::unexpected(resolved.error());
    // Compares resolved paths, so any spelling of `rel` that leads back to the root is caught.
    if (resolved->target == resolved->root) return std::unexpected(FileError{400, "Cannot remove the project root"});
    return std::move(resolved->target);
}

}  // namespace

std::expected<void, FileError> create_blocking(std::string_view project, std::string_view rel, bool is_dir) {
    auto resolved = resolve_new_path(project, rel);
    if (!resolved) return std::unexpected(resolved.error());
    const auto& target = resolved->target;
    const FileError already{409, "Path already exists"};
    if (exists_following_links(target)) return std::unexpected(already);
    // Exclusive creation: a link (even a dangling one) or an entry that
    // appeared meanwhile is neither followed nor replaced.
    if (is_dir) {
        // Makes only the last folder of the path; the process umask narrows the mode, as it does
        // for the file below.
        if (::mkdir(target.c_str(), 0777) != 0) {
            auto ec = last_error();
            return std::unexpected(ec == std::errc::file_exists ? already : internal_io_error(ec));
        }
        return {};
    }
    // The descriptor closes on return and leaves an empty file.
    platform::Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
        auto ec = last_error();
        return std::unexpected(ec == std::errc::file_exists ? already : internal_io_error(ec));
    }
    return {};
}

// Resolver errors are returned with their own status, without the mapping that copy and move
// apply. There is no fallback to copying, so a rename across file systems fails.
std::expected<void, FileError> rename_blocking(std::string_view project, std::string_view old_path,
                                               std::string_view new_path) {
    auto from = resolve_entry_path(project, old_path);
    if (!from) return std::unexpected(from.error());
    auto to = resolve_new_path(project, new_path);
    if (!to) return std::unexpected(to.error());
    if (exists_following_links(to->target)) return std::unexpected(destination_exists);
    if (auto ec = rename_no_replace(from->target, to->target))
        return std::unexpected(ec == std::errc::file_exists ? destination_exists : internal_io_error(ec));
    return {};
}

std::expected<void, FileError> copy_blocking(std::string_view project, std::string_view source,
                                             std::string_view destination) {
    auto pair = resolve_pair(project, source, destination, resolve_existing_path);
    if (!pair) return std::unexpected(pair.error());
    return copy_entry(*pair, LinkCopy::follow_inside);
}

// Runs the overload below with the real rename.
std::expected<void, FileError> move_blocking(std::string_view project, std::string_view source,
                                             std::string_view destination) {
    return move_blocking(project, source, destination, rename_no_replace);
}

// `rename` must report an existing destination as file_exists and a move between file systems as
// cross_device_link, since these two codes steer what follows.
std::expected<void, FileError> move_blocking(std::string_view project, std::string_view source,
                                             std::string_view destination, RenameStep rename) {
    auto pair = resolve_pair(project, source, destination, resolve_entry_path);
    if (!pair) return std::unexpected(pair.error());
    auto ec = rename(pair->source, pair->destination);
    if (!ec) return {};
    if (ec == std::errc::file_exists) return std::unexpected(destination_exists);
    // Only a move between file systems is worth a copy; after any other error the source is left
    // as it was.
    if (ec != std::errc::cross_device_link) return std::unexpected(internal_io_error(ec));
    return move_by_copy(*pair);
}

std::expected<void, FileError> delete_blocking(std::string_view project, std::string_view rel) {
    auto target = removable_entry(project, rel);
    if (!target) return std::unexpected(target.error());
    if (auto ec = remove_entry(*target)) return std::unexpected(removal_failure(ec));
    return {};
}

std::expected<void, FileError> move_to_trash_blocking(std::string_view project, std::string_view rel) {
    auto target = removable_entry(project, rel);
    if (!target) return std::unexpected(target.error());
    // A failure here is answered as 500 whatever its cause, without the 403 that delete_blocking
    // gives for a refused permission.
    if (auto moved = platform::move_to_trash(*target); !moved)
        return std::unexpected(FileError{500, "Error during a `trash` operation: " + moved.error().message()});
    return {};
}

}  // namespace kestrova::files
