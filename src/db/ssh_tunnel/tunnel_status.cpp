/*
 * Keeps one status per rule id in a map behind a single mutex, written by the manager and by the
 * tunnel threads. Readers get copies, so nothing they hold changes under them. The cancelled flag
 * is set and tested under that same mutex, which gives a stop and a late report a definite order.
 */
#include "db/ssh_tunnel/tunnel_status.hpp"

namespace kestrova::db::ssh_tunnel {

std::string_view state_text(TunnelState state) {
    switch (state) {
    case TunnelState::stopped: return "stopped";
    case TunnelState::starting: return "starting";
    case TunnelState::running: return "running";
    case TunnelState::error: return "error";
    case TunnelState::reconnecting: return "reconnecting";
    }
    // Reached only by a value outside the enumerators.
    return "stopped";
}

void StatusBoard::set(const std::string& rule_id, TunnelState state, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    statuses_[rule_id] = TunnelStatus{rule_id, state, std::move(error)};
}

void StatusBoard::report(const std::atomic<bool>& cancelled, const std::string& rule_id, TunnelState state,
                         std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    // Tested under the lock that stop() holds: a report either lands before the stop and is
    // overwritten, or comes after it and is dropped.
    if (cancelled.load()) return;
    statuses_[rule_id] = TunnelStatus{rule_id, state, std::move(error)};
}

void StatusBoard::stop(std::atomic<bool>& cancelled, const std::string& rule_id) {
    std::lock_guard lock(mutex_);
    cancelled.store(true);
    statuses_[rule_id] = TunnelStatus{rule_id, TunnelState::stopped, std::nullopt};
}

void StatusBoard::init(const std::vector<std::string>& rule_ids) {
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing entry alone, so a running rule keeps its state.
    for (const auto& id : rule_ids) statuses_.try_emplace(id, TunnelStatus{id, TunnelState::stopped, std::nullopt});
}

std::vector<TunnelStatus> StatusBoard::all() const {
    std::lock_guard lock(mutex_);
    std::vector<TunnelStatus> out;
    out.reserve(statuses_.size());
    for (const auto& [id, status] : statuses_) out.push_back(status);
    return out;
}

std::optional<TunnelStatus> StatusBoard::find(const std::string& rule_id) const {
    std::lock_guard lock(mutex_);
    auto it = statuses_.find(rule_id);
    if (it == statuses_.end()) return std::nullopt;
    return it->second;
}

}  // namespace kestrova::db::ssh_tunnel
