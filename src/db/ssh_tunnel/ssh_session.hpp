#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "db/error.hpp"
#include "db/ssh_tunnel/stop_signal.hpp"

struct ssh_key_struct;

// One SSH client session, made by the SSH module (ssh_module.hpp). libssh
// sessions are not thread-safe, so a session is used only by the thread that
// connected it (a tunnel's own thread); nothing of it runs on the server's
// event loop.
namespace kestrova::db::ssh_tunnel {

// A decoded private key (key_file.hpp), freed by the SSH module.
struct KeyFree {
    void operator()(ssh_key_struct* key) const;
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
    // the attempt as a failure. Loads the module first.
    static std::expected<std::unique_ptr<SshSession>, ConnectError> connect(const ConnectTarget& target,
                                                                            std::shared_ptr<StopSignal> stop);

    SshSession() = default;
    virtual ~SshSession() = default;
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    virtual AuthResult authenticate_password(const std::string& password) = 0;
    virtual AuthResult authenticate_key(const KeyPtr& key) = 0;
    // "tcpip-forward" and "cancel-tcpip-forward" with their replies; a refusal
    // is SSH-tunnel kind with the library's message.
    virtual std::expected<void, DbError> listen_forward(const std::string& address, std::uint16_t port) = 0;
    virtual void cancel_forward(const std::string& address, std::uint16_t port) = 0;
    // Sends the disconnect message (reason: by application).
    virtual void disconnect() = 0;
    // False once the session is gone (the server closed it, or it failed).
    virtual bool alive() const = 0;
};

}  // namespace kestrova::db::ssh_tunnel
