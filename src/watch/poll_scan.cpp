/*
 * Supports watching by polling: a flat snapshot of a folder, the pause between scans, and a batch
 * that asks for the project folder to be listed again.
 */
#include "watch/poll_scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "util/unicode_text.hpp"
#include "watch/file_change.hpp"

namespace kestrova::watch {

namespace fs = std::filesystem;

std::vector<PollSnapshotEntry> scan_root_entries(const fs::path& folder) {
    std::vector<PollSnapshotEntry> entries;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list, and an error midway ends the scan with
    // what was read so far.
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        struct stat info {};
        // An entry that vanished since it was listed is left out. A link to a folder is described
        // as a link, so is_dir is false.
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        entries.push_back(PollSnapshotEntry{
            .entry_name = text::path_text(it->path().filename()),
            .is_dir = S_ISDIR(info.st_mode),
            .modified_secs = info.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(info.st_mtim.tv_sec) : 0,
        });
    }
    return entries;
}

std::chrono::seconds poll_interval(std::uint64_t setting_secs) {
    // A setting of 0 becomes 1 second and 45 becomes 30.
    return std::chrono::seconds(std::clamp<std::uint64_t>(setting_secs, 1, 30));
}

ChangeBatch root_reload_batch() { return ChangeBatch{.affected_dirs = {""}}; }

}  // namespace kestrova::watch
