/*
 * Reads and writes of the status map run under one reader-writer lock, which each method awaits
 * first. A write whose wait gives no guard leaves the map as it was, and a lookup then reports a
 * miss. The three writers differ in how much of a project's entry they replace.
 */
#include "git/watch/status_cache.hpp"

namespace kestrova::git_watcher {

using git::status::GitStatus;

Task<void> GitStatusCache::store_status(std::string project_dir, GitStatus status) {
    auto guard = co_await lock_.write();
    if (!guard) co_return;
    entries_[std::move(project_dir)].status = std::move(status);
}

Task<void> GitStatusCache::store_submodule_status(std::string project_dir, std::string submodule_path,
                                                  GitStatus status) {
    auto guard = co_await lock_.write();
    if (!guard) co_return;
    entries_[std::move(project_dir)].submodules[std::move(submodule_path)] = std::move(status);
}

Task<void> GitStatusCache::replace_entry(std::string project_dir, GitStatus status) {
    auto guard = co_await lock_.write();
    if (!guard) co_return;
    entries_[std::move(project_dir)] = GitStatusCacheEntry{std::move(status), {}};
}

Task<std::optional<GitStatus>> GitStatusCache::lookup(std::string project_dir, std::optional<std::string> query_path) {
    auto guard = co_await lock_.read();
    if (!guard) co_return std::nullopt;
    auto found = entries_.find(project_dir);
    if (found == entries_.end()) co_return std::nullopt;
    if (query_path) {
        for (const auto& [path, status] : found->second.submodules) {
            // The added slash makes the match stop at a folder boundary: "lib" covers "lib/src"
            // but not "library".
            if (*query_path == path || query_path->starts_with(path + "/")) co_return status;
        }
    }
    co_return found->second.status;
}

}  // namespace kestrova::git_watcher
