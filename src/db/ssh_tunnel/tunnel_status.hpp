#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::db::ssh_tunnel {

enum class TunnelState { stopped, starting, running, error, reconnecting };

// "stopped", "starting", "running", "error", "reconnecting".
std::string_view state_text(TunnelState state);

struct TunnelStatus {
    std::string rule_id;
    TunnelState state = TunnelState::stopped;
    std::optional<std::string> error_message;
    friend bool operator==(const TunnelStatus&, const TunnelStatus&) = default;
};

// The last status of every rule the manager has heard of. Entries are
// replaced, never removed; the lock is held for one map operation only.
class StatusBoard {
public:
    void set(const std::string& rule_id, TunnelState state, std::optional<std::string> error = std::nullopt);
    // A tunnel thread's report, dropped once its rule was stopped, so a late
    // report never overwrites "stopped".
    void report(const std::atomic<bool>& cancelled, const std::string& rule_id, TunnelState state,
                std::optional<std::string> error = std::nullopt);
    // Marks the thread's reports as late and records "stopped" in one step.
    void stop(std::atomic<bool>& cancelled, const std::string& rule_id);
    // "stopped" for every id without a status.
    void init(const std::vector<std::string>& rule_ids);
    std::vector<TunnelStatus> all() const;
    std::optional<TunnelStatus> find(const std::string& rule_id) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, TunnelStatus> statuses_;
};

}  // namespace kestrova::db::ssh_tunnel
