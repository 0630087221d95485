#pragma once

#include <memory>
#include <string>

#include "db/ssh_tunnel/jump_host.hpp"
#include "support/sshd_server.hpp"
#include "support/temp_dir.hpp"

// A running sshd with an echo server behind it, and the jump-host
// environment of a test (its own known_hosts and password key, short waits).
namespace kestrova::db::ssh_tunnel::test_tunnels {

class JumpHostFixture {
public:
    JumpHostFixture() {
        kestrova::test::write_file(dir_ / "machine-id", "test-machine\n");
        env.known_hosts = dir_ / "config" / "known_hosts";
        env.passwords = std::make_shared<JumpHostPassword>(
            CredentialKeySources{dir_ / "config" / "ssh-tunnel.key", {dir_ / "machine-id"}});
        env.connect_timeout = std::chrono::seconds(10);
        env.first_retry_delay = std::chrono::milliseconds(100);
        env.max_retry_delay = std::chrono::milliseconds(400);
        sshd.start();
    }

    bool available() const { return sshd.available(); }

    // The jump host with `password` protected as the settings keep it.
    settings::SshTunnelConfig config(const std::string& password) const {
        return {"127.0.0.1", sshd.port(), sshd.user(), *env.passwords->encrypt(password)};
    }
    settings::SshTunnelConfig config() const { return config(sshd.password()); }

    kestrova::test::TempDir dir_;
    JumpHostEnvironment env;
    kestrova::test::SshdServer sshd;
    kestrova::test::EchoServer echo;
};

// A payload big enough to need many channel windows.
inline std::string big_payload() {
    std::string payload(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 131) % 251);
    return payload;
}

}  // namespace kestrova::db::ssh_tunnel::test_tunnels
