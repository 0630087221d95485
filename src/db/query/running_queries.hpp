#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "util/cancellation_token.hpp"

// The queries now running, by query id, so that a cancel can reach them. The
// mutex is held for one map operation only, never across a wait.
namespace kestrova::db::query {

struct RunningQuery {
    std::string query_id;
    std::string connection_id;
    util::CancellationToken token;
};

class RunningQueryRegistry {
public:
    struct Registered {
        std::string query_id;
        util::CancellationToken token;
    };

    // Under a fresh random id, or under `chosen` when no running query has it
    // (none when one does: an id never names two running queries).
    std::optional<Registered> register_query(std::string connection_id, std::optional<std::string> chosen = {});
    // Cancels the query's token; false when no query runs under the id. The entry stays.
    bool cancel_query(const std::string& query_id);
    void unregister_query(const std::string& query_id);
    bool contains(const std::string& query_id) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, RunningQuery> queries_;  // guarded by mutex_
};

}  // namespace kestrova::db::query
