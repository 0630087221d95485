#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "git/status_record.hpp"
#include "util/async_rwlock.hpp"
#include "util/awaitable.hpp"

namespace kestrova::git_watcher {

// The last status of a project's repository and of each submodule.
struct GitStatusCacheEntry {
    git::status::GitStatus status;
    std::map<std::string, git::status::GitStatus> submodules;  // by the submodule's project-relative path
};

// The last known statuses by project folder (the text the settings hold),
// kept current by the git watch streams and filled by the file listing on a
// miss. Entries are added or replaced, never removed. The lock is held only
// to look up, copy or store one record.
class GitStatusCache {
public:
    // Replaces the project's own record and keeps its submodules.
    Task<void> store_status(std::string project_dir, git::status::GitStatus status);
    // Creates the project's entry (with the empty record) when it has none.
    Task<void> store_submodule_status(std::string project_dir, std::string submodule_path,
                                      git::status::GitStatus status);
    // Replaces the whole entry: the record, and no submodules.
    Task<void> replace_entry(std::string project_dir, git::status::GitStatus status);

    // The record a listing of `query_path` shows: the submodule's whose path is
    // the query or a folder above it, else the project's; nothing on a miss.
    Task<std::optional<git::status::GitStatus>> lookup(std::string project_dir, std::optional<std::string> query_path);

private:
    util::AsyncRwLock lock_;
    std::unordered_map<std::string, GitStatusCacheEntry> entries_;
};

}  // namespace kestrova::git_watcher
