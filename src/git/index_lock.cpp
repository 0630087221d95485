/*
 * Deletes a leftover index.lock once its age and a scan of /proc both speak for it. The checks run
 * from cheap to costly: the lock's existence, its age, then the descriptors of each process, where
 * the first match ends the scan. A refusal is logged as a warning and leaves the file in place.
 */
#include "git/index_lock.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/dir_handle.hpp"
#include "util/logger.hpp"
#include "util/os_error.hpp"

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

// Picks the process directories out of /proc, passing over names such as "self", and the
// descriptors out of an fd directory, passing over "." and "..".
bool is_number(const char* name) {
    if (*name == '\0') return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

// Whether one of the process's descriptors is the file (device, inode).
// Processes of other users cannot be read and are passed over.
bool process_has_open(const std::string& pid, dev_t device, ino_t inode) {
    const std::string fd_dir = "/proc/" + pid + "/fd";
    platform::DirHandle dir(::opendir(fd_dir.c_str()));
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!is_number(entry->d_name)) continue;
        struct stat info {};
        // stat follows the descriptor's link to the open file, so device and inode match whatever
        // name the file was opened under. A descriptor closed in the meantime fails here and is
        // skipped.
        if (::stat((fd_dir + "/" + entry->d_name).c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode)
            return true;
    }
    return false;
}

}  // namespace

bool is_open_by_any_process(const fs::path& path) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) return false;
    platform::DirHandle proc(::opendir("/proc"));
    if (!proc) return true;  // cannot tell, so treat it as held
    while (const dirent* entry = ::readdir(proc.get())) {
        if (is_number(entry->d_name) && process_has_open(entry->d_name, target.st_dev, target.st_ino)) return true;
    }
    return false;
}

void remove_stale_index_lock(const fs::path& repo_dir, const fs::path& lock_path, std::chrono::milliseconds min_age) {
    struct stat info {};
    // lstat looks at the lock itself, even if it is a link. With no lock there is nothing to do or
    // log.
    if (::lstat(lock_path.c_str(), &info) != 0) return;
    const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                std::chrono::nanoseconds(info.st_mtim.tv_nsec));
    const auto log = logging::get("kestrova::git");
    auto cannot_remove = [&](const std::string& reason) {
        log->warn("[GIT_LOCK] index.lock in " + repo_dir.string() +
                  " exists but cannot remove (in use by another process): " + reason);
    };
    // With a `min_age` of 5000 ms, a lock written 2 seconds ago stays. One dated in the future has
    // a negative age and stays too.
    if (std::chrono::system_clock::now() - modified < min_age)
        return cannot_remove("younger than " + std::to_string(min_age.count()) + "ms");
    if (is_open_by_any_process(lock_path)) return cannot_remove("held open by a running process");
    if (::unlink(lock_path.c_str()) == 0) {
        log->info("[GIT_LOCK] removed stale index.lock in " + repo_dir.string());
    } else if (const int error = errno; error != ENOENT) {
        cannot_remove(util::os_error_text(error));
    }
}

}  // namespace kestrova::git
