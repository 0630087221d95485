#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/ssh_tunnel/jump_host.hpp"
#include "db/ssh_tunnel/tunnel_status.hpp"
#include "settings/tunnels.hpp"
#include "util/async_mutex.hpp"
#include "util/awaitable.hpp"

// The port-forward rules of the settings, each run by a thread of its own
// that holds its own session to the jump host: a local rule listens on
// 127.0.0.1:localPort and carries each connection to remoteHost:remotePort as
// seen from the jump host; a remote rule asks the jump host to listen on its
// loopback at remotePort and carries each connection to 127.0.0.1:localPort.
// Lost or failed sessions are retried with a doubling wait; a refused or
// unreadable password and a taken local port end the rule with "error".
//
// Locking: the status board's and the task map's locks are each held for one
// map operation only, never together. Starts and stops take turns under
// `lifecycle_`, so two starts of one rule never leave a second thread behind;
// a stop waits (on the blocking pool) until the rule's thread has ended.
namespace kestrova::db::ssh_tunnel {

class SshTunnelManager {
public:
    explicit SshTunnelManager(JumpHostEnvironment env);
    ~SshTunnelManager();
    SshTunnelManager(const SshTunnelManager&) = delete;
    SshTunnelManager& operator=(const SshTunnelManager&) = delete;

    std::vector<TunnelStatus> get_status() const;
    std::optional<TunnelStatus> status_of(const std::string& rule_id) const;
    void set_status(const std::string& rule_id, TunnelState state, std::optional<std::string> error = std::nullopt);

    // Stops the rule's thread if one runs, records "starting" and starts a new one.
    Task<void> start_tunnel(settings::SshTunnelConfig config, settings::SshTunnelRule rule);
    // Ends the rule's thread if one runs; records "stopped" in every case.
    Task<void> stop_tunnel(std::string rule_id);
    Task<void> stop_all();

    // "stopped" for every rule id that has no status yet.
    void init_statuses(const std::vector<settings::SshTunnelRule>& rules);
    // In list order: starts each autoStart rule, records "stopped" for the others.
    Task<void> start_auto_start_rules(settings::SshTunnelConfig config, std::vector<settings::SshTunnelRule> rules);

    std::expected<std::string, DbError> encrypt_password(std::string_view password) const;
    // One login to `config`'s jump host on the blocking pool.
    Task<std::expected<void, DbError>> test_connection(settings::SshTunnelConfig config) const;

private:
    struct RuleThread;
    Task<void> stop_locked(const std::string& rule_id);

    JumpHostEnvironment env_;
    std::shared_ptr<StatusBoard> statuses_ = std::make_shared<StatusBoard>();
    mutable std::mutex tasks_mutex_;
    std::map<std::string, std::shared_ptr<RuleThread>> tasks_;
    util::AsyncMutex lifecycle_;
};

}  // namespace kestrova::db::ssh_tunnel
