#include "files/entry_ops.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/resolve.hpp"
#include "platform/fd.hpp"
#include "platform/trash.hpp"

namespace kestrova::files {

namespace fs = std::filesystem;

namespace {

const FileError destination_exists{409, "Destination already exists"};

std::error_code last_error() { return {errno, std::system_category()}; }

bool exists_following_links(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copy and move answer a bad source as 404 and anything outside the project as 403.
FileError map_source_error(FileError e) {
    if (e.message.find("outside project root") != std::string::npos) e.status = 403;
    else if (e.status == 400) e.status = 404;
    return e;
}

FileError map_destination_error(FileError e) {
    if (e.message.find("outside project root") != std::string::npos) e.status = 403;
    return e;
}

struct SourceAndDestination {
    fs::path root;
    fs::path source;
    fs::path destination;
};

std::expected<SourceAndDestination, FileError> resolve_pair(std::string_view project, std::string_view source,
                                                            std::string_view destination) {
    auto from = resolve_existing_path(project, source);
    if (!from) return std::unexpected(map_source_error(from.error()));
    auto to = resolve_new_path(project, destination);
    if (!to) return std::unexpected(map_destination_error(to.error()));
    if (exists_following_links(to->target)) return std::unexpected(destination_exists);
    return SourceAndDestination{std::move(from->root), std::move(from->target), std::move(to->target)};
}

// rename(2) that never replaces what is at the destination.
std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    return last_error();
}

// A single file, never replacing an existing destination.
std::error_code copy_one_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::none, ec);
    return ec;
}

FileError copy_failure(const std::error_code& ec) {
    if (ec == std::errc::file_exists) return destination_exists;
    return internal_io_error(ec);
}

std::expected<void, FileError> copy_entry(const SourceAndDestination& p) {
    if (is_folder(p.source)) {
        if (is_within(p.destination, p.source))
            return std::unexpected(FileError{400, "Cannot copy a folder into itself"});
        if (auto ec = copy_dir_recursive(p.source, p.destination, p.root)) return std::unexpected(copy_failure(ec));
        return {};
    }
    if (auto ec = copy_one_file(p.source, p.destination)) return std::unexpected(copy_failure(ec));
    return {};
}

struct FolderId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FolderId&) const = default;
};

std::error_code copy_dir_into(const fs::path& source, const fs::path& destination, const fs::path& root,
                              std::set<FolderId>& open_folders, bool top) {
    struct stat st{};
    if (::stat(source.c_str(), &st) != 0) return last_error();
    FolderId id{st.st_dev, st.st_ino};
    // Listed before the copy is made, so the copy never lists itself.
    std::vector<fs::path> names;
    std::error_code ec;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename());
    if (ec) return ec;

    if (top) {
        fs::create_directories(destination.parent_path(), ec);
        if (ec) return ec;
    }
    if (::mkdir(destination.c_str(), 0777) != 0) return last_error();
    open_folders.insert(id);
    for (const auto& name : names) {
        auto from = source / name;
        auto to = destination / name;
        struct stat link_st{};
        if (::lstat(from.c_str(), &link_st) != 0) return last_error();
        if (S_ISLNK(link_st.st_mode)) {
            auto target = fs::canonical(from, ec);
            if (ec || !is_within(target, root)) {
                ec.clear();
                continue;
            }
        }
        struct stat target_st{};
        if (::stat(from.c_str(), &target_st) == 0 && S_ISDIR(target_st.st_mode)) {
            if (open_folders.contains(FolderId{target_st.st_dev, target_st.st_ino})) continue;
            if (auto e = copy_dir_into(from, to, root, open_folders, false)) return e;
        } else if (auto e = copy_one_file(from, to)) {
            return e;
        }
    }
    open_folders.erase(id);
    return {};
}

FileError removal_failure(const std::error_code& ec) {
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return {403, "Permission denied"};
    return internal_io_error(ec);
}

std::error_code remove_entry(const fs::path& path) {
    std::error_code ec;
    if (is_folder(path)) fs::remove_all(path, ec);
    else fs::remove(path, ec);
    return ec;
}

// Delete and trash act on something inside the project, never on the project itself.
std::expected<fs::path, FileError> removable_entry(std::string_view project, std::string_view rel) {
    auto resolved = resolve_existing_path(project, rel);
    if (!resolved) return std::unexpected(resolved.error());
    if (resolved->target == resolved->root) return std::unexpected(FileError{400, "Cannot remove the project root"});
    return std::move(resolved->target);
}

}  // namespace

std::error_code copy_dir_recursive(const fs::path& source, const fs::path& destination, const fs::path& root) {
    std::set<FolderId> open_folders;
    return copy_dir_into(source, destination, root, open_folders, true);
}

std::expected<void, FileError> create_blocking(std::string_view project, std::string_view rel, bool is_dir) {
    auto resolved = resolve_new_path(project, rel);
    if (!resolved) return std::unexpected(resolved.error());
    const auto& target = resolved->target;
    const FileError already{409, "Path already exists"};
    if (exists_following_links(target)) return std::unexpected(already);
    // Exclusive creation: a link (even a dangling one) or an entry that
    // appeared meanwhile is neither followed nor replaced.
    if (is_dir) {
        if (::mkdir(target.c_str(), 0777) != 0) {
            auto ec = last_error();
            return std::unexpected(ec == std::errc::file_exists ? already : internal_io_error(ec));
        }
        return {};
    }
    platform::Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
        auto ec = last_error();
        return std::unexpected(ec == std::errc::file_exists ? already : internal_io_error(ec));
    }
    return {};
}

std::expected<void, FileError> rename_blocking(std::string_view project, std::string_view old_path,
                                               std::string_view new_path) {
    auto from = resolve_existing_path(project, old_path);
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
    auto pair = resolve_pair(project, source, destination);
    if (!pair) return std::unexpected(pair.error());
    return copy_entry(*pair);
}

std::expected<void, FileError> move_blocking(std::string_view project, std::string_view source,
                                             std::string_view destination) {
    auto pair = resolve_pair(project, source, destination);
    if (!pair) return std::unexpected(pair.error());
    auto ec = rename_no_replace(pair->source, pair->destination);
    if (!ec) return {};
    if (ec == std::errc::file_exists) return std::unexpected(destination_exists);
    if (ec != std::errc::cross_device_link) return std::unexpected(internal_io_error(ec));
    if (auto copied = copy_entry(*pair); !copied) return copied;
    if (auto removed = remove_entry(pair->source)) return std::unexpected(internal_io_error(removed));
    return {};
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
    if (auto moved = platform::move_to_trash(*target); !moved)
        return std::unexpected(FileError{500, "Error during a `trash` operation: " + moved.error()});
    return {};
}

}  // namespace kestrova::files
