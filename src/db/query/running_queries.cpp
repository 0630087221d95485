/*
 * Keeps a mutex-guarded map from query id to cancellation token, in which an entry made by
 * register_query can be cancelled until unregister_query removes it.
 */
#include "db/query/running_queries.hpp"

#include "util/uuid.hpp"

namespace kestrova::db::query {

std::optional<RunningQueryRegistry::Registered> RunningQueryRegistry::register_query(
    std::string connection_id, std::optional<std::string> chosen) {
    std::string id = chosen ? std::move(*chosen) : util::uuid_v4();
    util::CancellationToken token;
    std::lock_guard lock(mutex_);
    // The id is copied into the map because it is also returned. When it is taken, the existing
    // entry stays as it was.
    auto [it, inserted] = queries_.try_emplace(id, RunningQuery{id, std::move(connection_id), token});
    if (!inserted) return std::nullopt;
    return Registered{std::move(id), std::move(token)};
}

bool RunningQueryRegistry::cancel_query(const std::string& query_id) {
    std::lock_guard lock(mutex_);
    auto it = queries_.find(query_id);
    if (it == queries_.end()) return false;
    it->second.token.cancel();
    return true;
}

void RunningQueryRegistry::unregister_query(const std::string& query_id) {
    // Declared before the lock, so it is destroyed after the mutex is released. An unknown id
    // changes nothing.
    RunningQuery dropped;
    std::lock_guard lock(mutex_);
    if (auto node = queries_.extract(query_id)) dropped = std::move(node.mapped());
}

bool RunningQueryRegistry::contains(const std::string& query_id) const {
    std::lock_guard lock(mutex_);
    return queries_.contains(query_id);
}

}  // namespace kestrova::db::query
