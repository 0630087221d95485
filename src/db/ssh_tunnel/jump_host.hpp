#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "db/ssh_tunnel/jump_host_password.hpp"
#include "db/ssh_tunnel/ssh_session.hpp"
#include "settings/tunnels.hpp"

// The SSH steps of the settings' jump host: connecting within a time limit,
// the host-key check, and the login by the stored (protected) password.
namespace kestrova::db::ssh_tunnel {

// What every jump-host session needs besides the jump host itself.
struct JumpHostEnvironment {
    std::filesystem::path known_hosts;
    std::shared_ptr<const JumpHostPassword> passwords;
    std::chrono::milliseconds connect_timeout{10'000};
    // The waits between failing attempts of a rule: doubled from the first up to the cap.
    std::chrono::milliseconds first_retry_delay{1'000};
    std::chrono::milliseconds max_retry_delay{30'000};

    // The configuration folder's known_hosts and key file, the usual limits.
    static JumpHostEnvironment system();
};

// The failures of this file are SSH-tunnel kind with the texts below.

// "Connection timed out" or "SSH connection failed: " and the reason.
std::expected<std::unique_ptr<SshSession>, DbError> connect_with_timeout(const JumpHostEnvironment& env,
                                                                         const settings::SshTunnelConfig& config,
                                                                         std::shared_ptr<StopSignal> stop);

// "Credentials need to be re-entered" (the stored password does not open),
// "Authentication failed" (refused) or "Authentication error: " and the reason.
std::expected<void, DbError> authenticate(const JumpHostEnvironment& env, SshSession& session,
                                          const settings::SshTunnelConfig& config);

// One login to the jump host, then the session is closed; blocking. The
// password is opened before any traffic, and the login has its own limit.
std::expected<void, DbError> test_connection(const JumpHostEnvironment& env, const settings::SshTunnelConfig& config);

}  // namespace kestrova::db::ssh_tunnel
