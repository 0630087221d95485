#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "watch/file_change.hpp"

namespace kestrova::watch {

// One top-level entry of a project, as poll mode compares them.
struct PollSnapshotEntry {
    std::string entry_name;
    bool is_dir = false;  // a real folder, not a link to one
    std::uint64_t modified_secs = 0;

    bool operator==(const PollSnapshotEntry&) const = default;
};

// The folder's own entries in listing order; empty when it cannot be listed.
std::vector<PollSnapshotEntry> scan_root_entries(const std::filesystem::path& folder);

// The poll interval for the setting `gitPollIntervalSecs`: 0 counts as 1, at most 30.
std::chrono::seconds poll_interval(std::uint64_t setting_secs);

// The batch poll mode sends when the listing changed: reload the project folder.
ChangeBatch root_reload_batch();

}  // namespace kestrova::watch
