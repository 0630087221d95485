#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "db/connection_options.hpp"
#include "db/error.hpp"
#include "db/ssh_tunnel/ssh_session.hpp"
#include "db/ssh_tunnel/stop_signal.hpp"
#include "settings/database.hpp"
#include "util/awaitable.hpp"

namespace kestrova::db {
class SecretStore;
}

// Tunnels under database connections: a listener on 127.0.0.1 (a port the
// system picks) whose connections are carried over an SSH session to the
// database server as the SSH host sees it. The driver dials the listener in
// place of the saved host and port. One thread per tunnel owns the listener
// and the session, and restores a lost session with a doubling wait while the
// listener keeps its port.
namespace kestrova::db::ssh_tunnel {

struct DbTunnelEnvironment {
    std::filesystem::path known_hosts;
    std::shared_ptr<const SecretStore> secrets;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds first_retry_delay{1'000};
    std::chrono::milliseconds max_retry_delay{30'000};
};

// Connects to the record's SSH server, checks its host key and logs in as
// `user`: by the key file (passphrase from the secret store), then by the
// stored password. Blocking; texts are of the ssh-tunnel kind ("connect
// timeout", "connect failed: ", "keyfile load: ", "keyfile auth: ",
// "password auth: ", "all auth methods failed (no agent, no key, no
// password)"); secret-store failures keep their own kind.
std::expected<std::unique_ptr<SshSession>, DbError> connect_and_authenticate(const DbTunnelEnvironment& env,
                                                                             const settings::DatabaseSshTunnel& record,
                                                                             std::shared_ptr<StopSignal> stop);

class DbTunnel {
public:
    // Binds the listener, logs in (on the blocking pool) and starts the tunnel's thread.
    static Task<std::expected<std::shared_ptr<DbTunnel>, DbError>> open(DbTunnelEnvironment env,
                                                                        settings::DatabaseSshTunnel record);
    // Ends the thread, which closes the listener and the session.
    ~DbTunnel();
    DbTunnel(const DbTunnel&) = delete;
    DbTunnel& operator=(const DbTunnel&) = delete;

    Endpoint local_address() const { return {"127.0.0.1", port_}; }

private:
    DbTunnel() = default;
    std::uint16_t port_ = 0;
    std::shared_ptr<StopSignal> stop_;
    std::thread thread_;
};

// The process's tunnels, one per SSH login, credentials and target: a saved
// connection's record is the key, so connections that name the same record
// share a tunnel, and an edited record gets a new one.
class DbTunnelManager {
public:
    explicit DbTunnelManager(DbTunnelEnvironment env) : env_(std::move(env)) {}

    // The registered tunnel of the record, or a newly opened one; when two
    // callers open one record at once, the first registration wins.
    Task<std::expected<std::shared_ptr<DbTunnel>, DbError>> get_or_open(settings::DatabaseSshTunnel record);

    // Drops the tunnels whose record no saved connection carries any more
    // (deleted or edited connections); each ends once its last user lets go.
    Task<void> evict_unused(std::vector<settings::DatabaseConnection> connections);

    std::size_t size() const;

private:
    DbTunnelEnvironment env_;
    mutable std::mutex mutex_;
    std::vector<std::pair<settings::DatabaseSshTunnel, std::shared_ptr<DbTunnel>>> tunnels_;
};

// Nothing for a connection without `sshTunnel`; else its tunnel and the local
// address the driver dials. The caller keeps the tunnel while it uses the address.
Task<std::expected<std::optional<std::pair<std::shared_ptr<DbTunnel>, Endpoint>>, DbError>> connect_via_tunnel(
    DbTunnelManager& tunnels, settings::DatabaseConnection connection);

}  // namespace kestrova::db::ssh_tunnel
