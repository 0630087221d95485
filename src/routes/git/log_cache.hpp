#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/async_rwlock.hpp"
#include "util/awaitable.hpp"

// The answers of the history routes, kept per project until the project's git
// watch stream reports a change. Each map has its own lock; nobody holds two.
namespace kestrova::routes::git::log {

struct LogGraphResponse;

// One stored page of the commit graph, with the time it was stored.
struct GraphCacheEntry {
    std::shared_ptr<const LogGraphResponse> response;
    std::chrono::steady_clock::time_point stored_at;
};

// (project id, hash of the whole query)
using QueryKey = std::pair<std::string, std::uint64_t>;

template <typename Map>
struct Locked {
    util::AsyncRwLock lock;
    Map map;
    // When each entry of `map` was stored: counts and author lists expire
    // like graph pages (which carry their own time).
    std::map<typename Map::key_type, std::chrono::steady_clock::time_point> stored_at;
};

struct GitLogCache {
    Locked<std::map<QueryKey, std::uint64_t>> count_cache;
    // By the project id, or the project id, ":" and the submodule.
    Locked<std::map<std::string, std::vector<std::string>>> authors_cache;
    Locked<std::map<QueryKey, GraphCacheEntry>> graph_cache;
};

// Drops the project's counts (whatever their submodule), its own author list
// and its graph pages, taking each map's write lock in turn.
Task<void> invalidate_repo_caches(GitLogCache& cache, std::string project_id);

}  // namespace kestrova::routes::git::log
