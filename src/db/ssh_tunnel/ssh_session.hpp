#pragma once

#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "db/ssh_tunnel/stop_signal.hpp"

// One SSH client session. libssh sessions are not thread-safe, so a session is
// used only by the thread that connected it (a tunnel's own thread); nothing of
// it runs on the server's event loop.
namespace kestrova::db::ssh_tunnel {

struct ChannelFree {
    void operator()(ssh_channel channel) const;
};
using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelFree>;

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

struct ConnectTarget {
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    // The OpenSSH-format file of recorded host keys.
    std::filesystem::path known_hosts;
    // Covers the TCP connect, the version exchange and the key exchange.
    std::chrono::milliseconds timeout{10'000};
};

struct ConnectError {
    bool timed_out = false;
    std::string text;
};

enum class AuthOutcome { accepted, refused, error };
struct AuthResult {
    AuthOutcome outcome = AuthOutcome::error;
    std::string text;  // the library's message when outcome is error
};

class SshSession {
public:
    // Connects and checks the host key: the first key of a host is recorded,
    // a key that differs from the recorded one is refused. A fired stop ends
    // the attempt as a failure.
    static std::expected<std::unique_ptr<SshSession>, ConnectError> connect(const ConnectTarget& target,
                                                                            std::shared_ptr<StopSignal> stop);
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    AuthResult authenticate_password(const std::string& password);
    AuthResult authenticate_key(const KeyPtr& key);

    // A "direct-tcpip" channel to host:port, waiting for the server's answer.
    std::expected<ChannelPtr, std::string> open_direct_channel(const std::string& host, std::uint16_t port);
    // "tcpip-forward" and "cancel-tcpip-forward" with their replies.
    std::expected<void, std::string> listen_forward(const std::string& address, std::uint16_t port);
    void cancel_forward(const std::string& address, std::uint16_t port);
    // A "forwarded-tcpip" channel that the server opened, or none.
    ChannelPtr take_forwarded_channel();

    // Sends the disconnect message (reason: by application).
    void disconnect();

    // False once the session is gone (the server closed it, or it failed).
    bool alive() const;
    bool wants_write() const;
    int socket() const;
    std::string last_error() const;

    ssh_session raw() const { return session_; }

private:
    SshSession(ssh_session session, std::shared_ptr<StopSignal> stop) : session_(session), stop_(std::move(stop)) {}
    ssh_session session_;
    std::shared_ptr<StopSignal> stop_;
};

}  // namespace kestrova::db::ssh_tunnel
