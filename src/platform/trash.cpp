/*
 * Moves an item into a trash folder on its own file system by renaming it. trash_for picks the
 * folder, the home trash first and then one at the top of the item's mount, and ensure_private_dir
 * checks it. move_to_trash claims a free name by creating the info file, writes and syncs the
 * record, and renames the item last. A step that fails after the claim takes the info file away
 * again.
 */
#include "platform/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "platform/fd.hpp"
#include "util/os_error.hpp"

namespace kestrova::platform {

namespace fs = std::filesystem;

namespace {

PlatformError failure(PlatformError::Kind step, const fs::path& path, int err) {
    return {step, path.string() + ": " + util::os_error_text(err)};
}

// Percent-encoding as the trash info file's Path key needs it.
std::string encode_path(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '-' || c == '_' || c == '.' || c == '~';
        // Works byte by byte: a space becomes %20, and a character of two UTF-8 bytes becomes two
        // escapes.
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string local_time_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

// A private folder of ours: created when missing, refused when it is a link
// or belongs to someone else.
std::optional<PlatformError> ensure_private_dir(const fs::path& dir) {
    // EEXIST is no failure yet, since the checks below judge whatever is already there.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return failure(PlatformError::Kind::trash_create, dir, errno);
    struct stat st {};
    // lstat does not follow links, so a link is refused even when it leads to a folder of this
    // user.
    if (::lstat(dir.c_str(), &st) != 0) return failure(PlatformError::Kind::trash_examine, dir, errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return PlatformError{PlatformError::Kind::trash_unusable, dir.string()};
    // An empty result means the folder can be used; callers test for an error.
    return std::nullopt;
}

struct TrashDir {
    fs::path dir;
    // Where the Path key is relative to; empty for absolute paths.
    fs::path top;
};

// The mount point holding `path`: the last ancestor on the same device.
fs::path mount_top(const fs::path& path, dev_t dev) {
    fs::path top = path;
    while (top.has_relative_path()) {
        auto parent = top.parent_path();
        struct stat st {};
        // With a disk mounted at /media/disk, the walk up from /media/disk/a/b stops at
        // /media/disk because /media has another device number.
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != dev) break;
        top = parent;
    }
    return top;
}

std::expected<TrashDir, PlatformError> trash_for(const fs::path& item) {
    struct stat item_st {};
    // For a link this describes the link itself, which is what the rename will move.
    if (::lstat(item.c_str(), &item_st) != 0)
        return std::unexpected(failure(PlatformError::Kind::trash_examine, item, errno));

    fs::path home = home_trash_dir();
    std::error_code ec;
    fs::create_directories(home.parent_path(), ec);
    // A home trash that cannot be used or is on another device is no error; the search goes on at
    // the item's mount.
    if (auto e = ensure_private_dir(home); !e) {
        struct stat home_st {};
        if (::stat(home.c_str(), &home_st) == 0 && home_st.st_dev == item_st.st_dev) return TrashDir{home, {}};
    }

    fs::path top = mount_top(item.parent_path(), item_st.st_dev);
    auto uid = std::to_string(::geteuid());
    fs::path shared = top / ".Trash";
    struct stat shared_st {};
    // The shared folder counts only as a real folder with the sticky bit, which keeps users from
    // renaming or removing each other's entries. If it does not serve, the user's own folder is
    // tried next.
    if (::lstat(shared.c_str(), &shared_st) == 0 && S_ISDIR(shared_st.st_mode) && (shared_st.st_mode & S_ISVTX)) {
        if (!ensure_private_dir(shared / uid)) return TrashDir{shared / uid, top};
    }
    fs::path own = top / (".Trash-" + uid);
    if (auto e = ensure_private_dir(own)) return std::unexpected(*e);
    return TrashDir{own, top};
}

}  // namespace

fs::path home_trash_dir() {
    // A relative XDG_DATA_HOME is passed over, as it would depend on the working directory.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return fs::path(data) / "Trash";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".local/share/Trash";
}

std::expected<void, PlatformError> move_to_trash(const fs::path& path) {
    auto trash = trash_for(path);
    if (!trash) return std::unexpected(trash.error());
    auto files = trash->dir / "files";
    auto info = trash->dir / "info";
    for (const auto& dir : {files, info})
        if (auto e = ensure_private_dir(dir)) return std::unexpected(*e);

    // With top /mnt, the item /mnt/a/b is recorded as a/b; in the home trash the whole path is
    // recorded.
    std::string recorded = trash->top.empty() ? path.string() : path.lexically_relative(trash->top).string();
    std::string record = "[Trash Info]\nPath=" + encode_path(recorded) + "\nDeletionDate=" + local_time_now() + "\n";

    std::string base = path.filename().string();
    for (int n = 1; n < 10000; ++n) {
        // Tries "a.txt", then "a.txt.2" and so on up to "a.txt.9999".
        std::string name = n == 1 ? base : base + "." + std::to_string(n);
        auto info_file = info / (name + ".trashinfo");
        // The info file is claimed first and exclusively: it reserves the name.
        Fd fd(::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            return std::unexpected(failure(PlatformError::Kind::trash_create, info_file, errno));
        }
        struct stat st {};
        // An item may lie in files without a record. Its name is taken all the same, so the claim
        // is given back and the next number tried.
        if (::lstat((files / name).c_str(), &st) == 0) {
            ::unlink(info_file.c_str());
            continue;
        }
        // The record is synced before the item moves, so that the item does not reach the trash
        // ahead of the note of where it came from.
        if (!platform::write_all(fd.get(), record) || ::fsync(fd.get()) != 0) {
            // Saved first, because unlink may change errno.
            int err = errno;
            ::unlink(info_file.c_str());
            return std::unexpected(failure(PlatformError::Kind::trash_write, info_file, err));
        }
        // RENAME_NOREPLACE covers the gap since the lstat above: an entry made meanwhile gives
        // EEXIST and another try, and is not overwritten.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, (files / name).c_str(), RENAME_NOREPLACE) != 0) {
            int err = errno;
            ::unlink(info_file.c_str());
            if (err == EEXIST) continue;
            return std::unexpected(failure(PlatformError::Kind::trash_move, path, err));
        }
        return {};
    }
    return std::unexpected(PlatformError{PlatformError::Kind::trash_full, path.string()});
}

}  // namespace kestrova::platform
