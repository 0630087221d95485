/*
 * Lets the watch tests ask the kernel, not the watcher, how many folders are being watched. The
 * number covers the whole process, so it is useful only when compared with an earlier reading.
 */
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kestrova::watch::test_support {

// inotify watches this process holds, read from /proc/self/fdinfo.
inline std::size_t inotify_watch_count() {
    namespace fs = std::filesystem;
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        auto target = fs::read_symlink(fd.path(), link_ec);
        // A descriptor that was closed since it was listed has no readable link and is skipped.
        if (link_ec || target.string() != "anon_inode:inotify") continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        // The kernel prints one such line per watch, so the matching lines are the count.
        for (std::string line; std::getline(info, line);) count += line.starts_with("inotify wd:");
    }
    return count;
}

}  // namespace kestrova::watch::test_support
