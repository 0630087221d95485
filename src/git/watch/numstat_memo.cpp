/*
 * Tells whether line counts from earlier diffs still hold, by comparing the status text and the
 * stamps of the files behind them. stamped_paths picks the files, stamp_files looks at them, and
 * lookup or remember takes the result. Stamps carry no paths and match by position, so both sides
 * must come from the same path order. One mutex guards the single record.
 */
#include "git/watch/numstat_memo.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/fd.hpp"

namespace kestrova::git_watcher {

namespace fs = std::filesystem;
using git::status::FileStatus;

namespace {

std::int64_t nanoseconds(const timespec& time) { return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

bool is_attributes_file(std::string_view path) {
    constexpr std::string_view name = ".gitattributes";
    // The equality test comes first, so a path reaching the index is longer than the name.
    // "sub/.gitattributes" has '/' at 18 - 14 - 1 = 3, while "x.gitattributes" fails.
    return path == name || (path.ends_with(name) && path[path.size() - name.size() - 1] == '/');
}

}  // namespace

std::vector<std::string> stamped_paths(const git::status::PorcelainStatus& status) {
    std::vector<std::string> paths;
    for (const auto& entry : status.entries) {
        if (const auto* changed = std::get_if<git::status::OrdinaryEntry>(&entry)) {
            // A file deleted from the work tree has no content; coming back changes its letter.
            if (changed->y != FileStatus::unchanged && changed->y != FileStatus::deleted)
                paths.push_back(changed->path);
        } else if (const auto* conflict = std::get_if<git::status::UnmergedEntry>(&entry)) {
            // Added whatever its letters say; if the file is missing, its stamp stays absent and
            // remember keeps nothing.
            paths.push_back(conflict->path);
        } else if (const auto* untracked = std::get_if<git::status::UntrackedEntry>(&entry)) {
            if (is_attributes_file(untracked->path)) paths.push_back(untracked->path);
        }
    }
    return paths;
}

FileStamps stamp_files(const fs::path& dir, const std::vector<std::string>& paths) {
    // Each slot starts absent and keeps its place when a file cannot be read, so stamps stay
    // aligned with paths.
    FileStamps stamps(paths.size());
    const platform::Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return stamps;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        struct stat info {};
        if (::fstatat(root.get(), paths[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        stamps[i] = FileStamp{
            info.st_dev, info.st_ino, info.st_mode, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
    }
    return stamps;
}

bool NumstatMemo::has_record() const {
    std::lock_guard lock(mutex_);
    return record_.has_value();
}

std::optional<git::NumstatMap> NumstatMemo::lookup(std::string_view porcelain, const FileStamps& stamps) const {
    std::lock_guard lock(mutex_);
    // Two absent stamps would compare equal, but no record holds one, because remember refuses
    // them.
    if (!record_ || record_->porcelain != porcelain || record_->stamps != stamps) return std::nullopt;
    return record_->counts;
}

void NumstatMemo::remember(std::string porcelain, FileStamps stamps, git::NumstatMap counts, TimePoint diffs_started) {
    // Runs before the moves below, which empty stamps, and needs no lock as it reads only
    // arguments and a constant.
    const bool keep = settled(stamps, diffs_started);
    std::lock_guard lock(mutex_);
    if (keep)
        record_ = Record{std::move(porcelain), std::move(stamps), std::move(counts)};
    else
        record_.reset();
}

void NumstatMemo::forget() {
    std::lock_guard lock(mutex_);
    record_.reset();
}

// The ctime cannot be set back, so a file whose ctime lies before the margin
// was not written while the diffs read it, nor since.
bool NumstatMemo::settled(const FileStamps& stamps, TimePoint diffs_started) const {
    // Brought to nanoseconds since the epoch, the unit of the stamps. With diffs started at second
    // 10 and a margin of 3, the limit is second 7, and a file stamped exactly then is refused.
    const std::int64_t limit = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   (diffs_started - settle_margin_).time_since_epoch())
                                   .count();
    return std::ranges::all_of(stamps, [&](const std::optional<FileStamp>& stamp) {
        // Taking the later time also refuses a file whose mtime was set into the future. An empty
        // list passes, so counts that depend on no stamped file are kept.
        return stamp && std::max(stamp->ctime_ns, stamp->mtime_ns) < limit;
    });
}

}  // namespace kestrova::git_watcher
