/*
 * Logs in to the configured jump host with the stored password and turns each failure into an
 * SSH-tunnel error text. A lasting session takes two calls: connect_with_timeout, then
 * authenticate on the session it returned. test_connection goes through both steps itself with a
 * session of its own, but decrypts the password first.
 */
#include "db/ssh_tunnel/jump_host.hpp"

#include <openssl/crypto.h>

#include "platform/config_dir.hpp"

namespace kestrova::db::ssh_tunnel {

namespace {

const std::string credentials_unreadable = "Credentials need to be re-entered";

ConnectTarget target_of(const JumpHostEnvironment& env, const settings::SshTunnelConfig& config) {
    return {config.host, config.port, config.username, env.known_hosts, env.connect_timeout};
}

DbError connect_failure(const ConnectError& error) {
    if (error.timed_out) return DbError::ssh_tunnel("Connection timed out");
    return DbError::ssh_tunnel("SSH connection failed: " + error.text);
}

// Wipes the plain password when it goes out of scope.
struct PlainPassword {
    std::string text;
    ~PlainPassword() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

JumpHostEnvironment JumpHostEnvironment::system() {
    JumpHostEnvironment env;
    // Host keys are looked up in the configuration folder's file, not in ~/.ssh/known_hosts.
    env.known_hosts = platform::config_dir() / "known_hosts";
    env.passwords = std::make_shared<JumpHostPassword>(CredentialKeySources::system());
    return env;
}

std::expected<std::unique_ptr<SshSession>, DbError> connect_with_timeout(const JumpHostEnvironment& env,
                                                                         const settings::SshTunnelConfig& config,
                                                                         std::shared_ptr<StopSignal> stop) {
    auto session = SshSession::connect(target_of(env, config), std::move(stop));
    if (!session) return std::unexpected(connect_failure(session.error()));
    return std::move(*session);
}

std::expected<void, DbError> authenticate(const JumpHostEnvironment& env, SshSession& session,
                                          const settings::SshTunnelConfig& config) {
    auto opened = env.passwords->decrypt(config.password);
    // The reason for a failed decryption is dropped: bad Base64, an unreadable key file and a
    // wrong key all give this one text.
    if (!opened) return std::unexpected(DbError::ssh_tunnel(credentials_unreadable));
    PlainPassword password{std::move(*opened)};
    auto result = session.authenticate_password(password.text);
    switch (result.outcome) {
    case AuthOutcome::accepted: return {};
    case AuthOutcome::refused: return std::unexpected(DbError::ssh_tunnel("Authentication failed"));
    case AuthOutcome::error: break;
    }
    return std::unexpected(DbError::ssh_tunnel("Authentication error: " + result.text));
}

std::expected<void, DbError> test_connection(const JumpHostEnvironment& env, const settings::SshTunnelConfig& config) {
    auto opened = env.passwords->decrypt(config.password);
    if (!opened) return std::unexpected(DbError::ssh_tunnel(credentials_unreadable));
    PlainPassword password{std::move(*opened)};
    // This stop signal is made here and not handed to the caller, so the caller cannot cut a test
    // short.
    auto session = SshSession::connect(target_of(env, config), std::make_shared<StopSignal>());
    if (!session) return std::unexpected(connect_failure(session.error()));
    // The clock starts only after the connect, so time spent connecting does not count against the
    // login.
    const auto started = std::chrono::steady_clock::now();
    auto result = (*session)->authenticate_password(password.text);
    switch (result.outcome) {
    case AuthOutcome::accepted: (*session)->disconnect(); return {};
    case AuthOutcome::refused: return std::unexpected(DbError::ssh_tunnel("Authentication failed"));
    case AuthOutcome::error: break;
    }
    // An error that comes after the limit has passed is reported as a timeout. With the default 10
    // s, a login that fails after 10.2 s gives "Connection timed out", and one that fails after 3
    // s gives "Authentication error: " and its reason.
    if (std::chrono::steady_clock::now() - started >= env.connect_timeout)
        return std::unexpected(DbError::ssh_tunnel("Connection timed out"));
    return std::unexpected(DbError::ssh_tunnel("Authentication error: " + result.text));
}

}  // namespace kestrova::db::ssh_tunnel
