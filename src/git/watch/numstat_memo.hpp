#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/numstat.hpp"
#include "git/porcelain.hpp"

// The line counts a repository's status refresh last took from git's two
// diffs, kept so that a poll which finds the same status text and the same
// files reuses them instead of diffing the whole work tree again.
namespace kestrova::git_watcher {

// What lstat tells of a file; the counts depend on nothing else of it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;

    bool operator==(const FileStamp&) const = default;
};

// One per stamped path, in order; absent when the file could not be looked at.
using FileStamps = std::vector<std::optional<FileStamp>>;

// The files whose content the counts depend on beyond what the status text
// holds (index and HEAD objects, letters, paths): the work-tree side of every
// changed or conflicted file that should exist, and untracked attribute files.
std::vector<std::string> stamped_paths(const git::status::PorcelainStatus& status);

// The stamps of `paths`, relative to `dir`, never following a last link. Blocking.
FileStamps stamp_files(const std::filesystem::path& dir, const std::vector<std::string>& paths);

class NumstatMemo {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // A file written less than `settle_margin` before the diffs started could
    // be written again within the same timestamp tick and keep its stamp, so
    // counts that depend on such a file are not kept. The margin covers file
    // systems whose timestamps have a granularity of up to two seconds.
    explicit NumstatMemo(std::chrono::nanoseconds settle_margin = std::chrono::seconds(3))
        : settle_margin_(settle_margin) {}

    bool has_record() const;

    // The kept counts, when the status text and the stamps are those they were
    // kept with.
    std::optional<git::NumstatMap> lookup(std::string_view porcelain, const FileStamps& stamps) const;

    // Keeps the counts of complete diff runs that started at `diffs_started`,
    // with the stamps taken after they ended; forgets instead when a stamped
    // file was missing or had changed too shortly before.
    void remember(std::string porcelain, FileStamps stamps, git::NumstatMap counts, TimePoint diffs_started);

    void forget();

private:
    struct Record {
        std::string porcelain;
        FileStamps stamps;
        git::NumstatMap counts;
    };

    bool settled(const FileStamps& stamps, TimePoint diffs_started) const;

    const std::chrono::nanoseconds settle_margin_;
    mutable std::mutex mutex_;
    std::optional<Record> record_;
};

}  // namespace kestrova::git_watcher
