/*
 * Forgets a project's stored history answers by sweeping the count, author and graph maps in turn,
 * each under its own write lock.
 */
#include "routes/git/log_cache.hpp"

namespace kestrova::routes::git::log {

namespace {

template <typename Map>
Task<void> erase_project(Locked<Map>& cache, const std::string& project_id) {
    // Both maps change under one guard, so no reader sees a time without its entry; an empty guard
    // leaves both untouched.
    auto guard = co_await cache.lock.write();
    if (!guard) co_return;
    std::erase_if(cache.map, [&](const auto& entry) { return entry.first.first == project_id; });
    std::erase_if(cache.stored_at, [&](const auto& entry) { return entry.first.first == project_id; });
}

}  // namespace

Task<void> invalidate_repo_caches(GitLogCache& cache, std::string project_id) {
    co_await erase_project(cache.count_cache, project_id);
    {
        auto guard = co_await cache.authors_cache.lock.write();
        if (guard) {
            cache.authors_cache.map.erase(project_id);
            cache.authors_cache.stored_at.erase(project_id);
        }
    }
    co_await erase_project(cache.graph_cache, project_id);
}

}  // namespace kestrova::routes::git::log
