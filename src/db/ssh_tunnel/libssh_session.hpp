#pragma once

#include <libssh/libssh.h>

#include "db/ssh_tunnel/ssh_module.hpp"

// Inside the SSH module: the session over libssh and what the forward loops
// need of it beyond the server's interface.
namespace kestrova::db::ssh_tunnel::libssh {

struct ChannelFree {
    void operator()(ssh_channel channel) const;
};
using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelFree>;

class Session final : public SshSession {
public:
    Session(ssh_session session, std::shared_ptr<StopSignal> stop) : session_(session), stop_(std::move(stop)) {}
    ~Session() override;

    AuthResult authenticate_password(const std::string& password) override;
    AuthResult authenticate_key(const KeyPtr& key) override;
    std::expected<void, DbError> listen_forward(const std::string& address, std::uint16_t port) override;
    void cancel_forward(const std::string& address, std::uint16_t port) override;
    void disconnect() override;
    bool alive() const override;

    // A "direct-tcpip" channel to host:port, waiting for the server's answer.
    std::expected<ChannelPtr, DbError> open_direct_channel(const std::string& host, std::uint16_t port);
    // A "forwarded-tcpip" channel that the server opened, or none.
    ChannelPtr take_forwarded_channel();
    bool wants_write() const;
    int socket() const;
    ssh_session raw() const { return session_; }

private:
    ssh_session session_;
    std::shared_ptr<StopSignal> stop_;
};

std::expected<std::unique_ptr<SshSession>, ConnectError> connect(const ConnectTarget& target,
                                                                 std::shared_ptr<StopSignal> stop);

ForwardEnd run_local_forward(SshSession& session, int listener, const std::string& host, std::uint16_t port,
                             StopSignal& stop);
ForwardEnd run_remote_forward(SshSession& session, std::uint16_t local_port, StopSignal& stop);

}  // namespace kestrova::db::ssh_tunnel::libssh
