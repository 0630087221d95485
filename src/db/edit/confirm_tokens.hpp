#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/edit/records.hpp"

// One-time confirmation tokens of the edit route, kept in memory only. A token
// confirms exactly what it was issued for: its binding names the connection,
// the table and the planned statements with their parameters.
namespace kestrova::db::edit {

class ConfirmTokenStore {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration lifetime = std::chrono::seconds(60);

    explicit ConfirmTokenStore(std::function<Clock::time_point()> now = [] { return Clock::now(); });

    // A new random token for `binding`; tokens older than the lifetime are purged first.
    std::string issue(std::string binding);
    // Removes the token whatever follows; valid when it was issued for the same
    // binding no longer than the lifetime ago.
    bool redeem(std::string_view token, std::string_view binding);

private:
    struct Entry {
        Clock::time_point issued;
        std::string binding;
    };
    struct Shard {
        std::shared_mutex mutex;
        std::unordered_map<std::string, Entry> tokens;  // guarded by mutex
    };
    Shard& shard_of(std::string_view token);
    bool expired(Clock::time_point issued, Clock::time_point now) const;

    std::function<Clock::time_point()> now_;
    std::array<Shard, 16> shards_;
};

// What a token is bound to: a digest of the connection, the table and the plan.
std::string confirmation_binding(std::string_view connection_id, std::string_view table, const EditPreview& plan);

}  // namespace kestrova::db::edit
