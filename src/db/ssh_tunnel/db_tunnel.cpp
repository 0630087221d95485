/*
 * Opens, shares and ends the SSH tunnels that carry database connections. A connection with a
 * tunnel record goes through connect_via_tunnel to the manager, which returns a registered tunnel
 * or has DbTunnel::open bind a loopback port, log in and start a thread. From then on that thread
 * alone uses the listener and the session, serving or reconnecting until the tunnel's destructor
 * fires the shared stop signal and joins it. Because the join can block, the manager releases
 * losing and evicted tunnels on the blocking pool, and it does not hold its mutex across a
 * co_await.
 */
#include "db/ssh_tunnel/db_tunnel.hpp"

#include <openssl/crypto.h>
#include <pthread.h>

#include <algorithm>

#include "db/secret_store.hpp"
#include "db/ssh_tunnel/forward_loop.hpp"
#include "db/ssh_tunnel/key_file.hpp"
#include "util/blocking_pool.hpp"
#include "util/os_error.hpp"

namespace kestrova::db::ssh_tunnel {

namespace {

using settings::DatabaseSshTunnel;

const std::string all_failed = "all auth methods failed (no agent, no key, no password)";

// Wipes a secret read from the store when it goes.
struct Secret {
    std::optional<std::string> text;
    ~Secret() {
        // OPENSSL_cleanse is used because a plain memset just before the memory is freed may be
        // optimised away.
        if (text) OPENSSL_cleanse(text->data(), text->size());
    }
};

// An absent reference gives an empty Secret rather than an error, so callers can tell "nothing
// saved" from a failed lookup, which keeps the store's own error.
std::expected<Secret, DbError> read_secret(const DbTunnelEnvironment& env, const std::optional<std::string>& reference,
                                           const std::optional<std::string>& fallback) {
    if (!reference) return Secret{};
    auto stored = env.secrets->get_blocking(*reference, fallback);
    if (!stored) return std::unexpected(stored.error());
    return Secret{std::move(*stored)};
}

// The key step: accepted, refused (go on to the password), or a failure that ends the login.
std::expected<bool, DbError> try_key(const DbTunnelEnvironment& env, SshSession& session,
                                     const DatabaseSshTunnel& record) {
    if (!record.keyPath) return false;
    auto passphrase = read_secret(env, record.keyPassphraseKeychainRef, record.keyPassphraseKeychainRefFallback);
    if (!passphrase) return std::unexpected(passphrase.error());
    // A missing passphrase is passed on as an empty optional, which suits an unencrypted key. A
    // file that cannot be read or decoded ends the login here, so the password is not tried even
    // when one is saved.
    auto key = read_key_file(*record.keyPath, passphrase->text);
    if (!key) return std::unexpected(DbError::ssh_tunnel("keyfile load: " + key.error().text));
    auto result = session.authenticate_key(*key);
    if (result.outcome == AuthOutcome::error)
        return std::unexpected(DbError::ssh_tunnel("keyfile auth: " + result.text));
    return result.outcome == AuthOutcome::accepted;
}

std::expected<bool, DbError> try_password(const DbTunnelEnvironment& env, SshSession& session,
                                          const DatabaseSshTunnel& record) {
    if (!record.passwordKeychainRef) return false;
    auto password = read_secret(env, record.passwordKeychainRef, record.passwordKeychainRefFallback);
    if (!password) return std::unexpected(password.error());
    // A reference that yields no text counts as having no password, which leads to the all_failed
    // text instead of a store error.
    if (!password->text) return false;
    auto result = session.authenticate_password(*password->text);
    if (result.outcome == AuthOutcome::error)
        return std::unexpected(DbError::ssh_tunnel("password auth: " + result.text));
    return result.outcome == AuthOutcome::accepted;
}

std::chrono::milliseconds doubled(std::chrono::milliseconds delay, const DbTunnelEnvironment& env) {
    // With the default limits the delay goes 1, 2, 4, 8, 16 and then 30 s, since 32 s is cut to
    // the cap.
    return std::min(delay * 2, env.max_retry_delay);
}

// The tunnel's thread: serve while a session is up; after a loss wait, then
// log in again, with the wait doubling up to its cap until a login succeeds.
// Connections that arrive meanwhile wait in the listener's backlog.
void forward_task(const DbTunnelEnvironment& env, const DatabaseSshTunnel& record, platform::Fd listener,
                  std::unique_ptr<SshSession> session, const std::shared_ptr<StopSignal>& stop) {
    auto delay = env.first_retry_delay;
    for (;;) {
        if (session) {
            auto end = run_local_forward(*session, listener.get(), record.remoteHost, record.remotePort, *stop);
            if (end.stopped) return;
            // Dropping the session closes it before the wait, and the empty pointer is what sends
            // the next pass to the login branch.
            session.reset();
            // The delay is doubled before its first use after a loss: with the default 1 s, a lost
            // session is followed by a wait of 2 s, and failed logins then give 4, 8, 16 and 30 s.
            delay = doubled(delay, env);
            continue;
        }
        // The stop cuts this wait short, so closing a tunnel need not sit out the whole delay.
        if (stop->wait_for(delay)) return;
        auto again = connect_and_authenticate(env, record, stop);
        // The stop is looked at before the result, so a login that succeeds while the tunnel is
        // being closed is dropped instead of served.
        if (stop->fired()) return;
        if (again) {
            session = std::move(*again);
            delay = env.first_retry_delay;
        } else {
            delay = doubled(delay, env);
        }
    }
}

}  // namespace

std::expected<std::unique_ptr<SshSession>, DbError> connect_and_authenticate(const DbTunnelEnvironment& env,
                                                                             const DatabaseSshTunnel& record,
                                                                             std::shared_ptr<StopSignal> stop) {
    ConnectTarget target{record.host, record.port, record.user, env.known_hosts, env.connect_timeout};
    auto session = SshSession::connect(target, std::move(stop));
    if (!session) {
        if (session.error().timed_out) return std::unexpected(DbError::ssh_tunnel("connect timeout"));
        return std::unexpected(DbError::ssh_tunnel("connect failed: " + session.error().text));
    }
    // Each step answers in three ways: an error returns at once, true hands over the session, and
    // false lets the same connected session go on to the next step. A failing return destroys the
    // session.
    auto by_key = try_key(env, **session, record);
    if (!by_key) return std::unexpected(by_key.error());
    if (*by_key) return std::move(*session);
    auto by_password = try_password(env, **session, record);
    if (!by_password) return std::unexpected(by_password.error());
    if (*by_password) return std::move(*session);
    return std::unexpected(DbError::ssh_tunnel(all_failed));
}

Task<std::expected<std::shared_ptr<DbTunnel>, DbError>> DbTunnel::open(DbTunnelEnvironment env,
                                                                       DatabaseSshTunnel record) {
    // The port is bound before the login, so a local failure is reported without any SSH traffic.
    auto listener = listen_loopback(0);
    if (!listener) co_return std::unexpected(DbError::ssh_tunnel("bind: " + util::os_error_text(listener.error())));
    const auto port = local_port_of(listener->get());
    // Zero marks a failed lookup, and errno has to be read before another call can change it.
    if (port == 0) co_return std::unexpected(DbError::ssh_tunnel(util::os_error_text(errno)));
    auto stop = std::make_shared<StopSignal>();
    // The lambda borrows env, record and stop from the coroutine frame, which lives on while the
    // co_await is pending. They may be moved away only after it, as the thread's captures do.
    auto session = co_await util::run_blocking(
        [&env, &record, &stop]() noexcept { return connect_and_authenticate(env, record, stop); });
    if (!session) co_return std::unexpected(session.error());
    // The constructor is private, so std::make_shared cannot be used here.
    std::shared_ptr<DbTunnel> tunnel(new DbTunnel());
    tunnel->port_ = port;
    tunnel->stop_ = stop;
    // The thread owns its env, record, listener and session and shares only the stop signal. It
    // holds no pointer to the DbTunnel, so the last user's release can still run the destructor
    // that ends the thread.
    tunnel->thread_ = std::thread([env = std::move(env), record = std::move(record), listener = std::move(*listener),
                                   session = std::move(*session), stop]() mutable {
        // Linux limits a thread name to 15 characters; this one has 13.
        pthread_setname_np(pthread_self(), "db-ssh-tunnel");
        forward_task(env, record, std::move(listener), std::move(session), stop);
    });
    co_return tunnel;
}

DbTunnel::~DbTunnel() {
    // The stop must fire before the join, because forward_task returns only on that signal.
    if (stop_) stop_->fire();
    if (thread_.joinable()) thread_.join();
}

Task<std::expected<std::shared_ptr<DbTunnel>, DbError>> DbTunnelManager::get_or_open(DatabaseSshTunnel record) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, tunnel] : tunnels_)
            if (key == record) co_return tunnel;
    }
    // The lock is free while the login runs, so a slow server does not hold up callers with other
    // records. The record is copied because it becomes the key below.
    auto opening = DbTunnel::open(env_, record);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(opened.error());
    std::shared_ptr<DbTunnel> loser;
    std::shared_ptr<DbTunnel> winner;
    {
        std::lock_guard lock(mutex_);
        // Another caller may have registered the same record during the login, so the list is
        // searched again before anything is added.
        for (const auto& [key, tunnel] : tunnels_)
            if (key == record) winner = tunnel;
        if (winner) {
            loser = std::move(*opened);
        } else {
            winner = *opened;
            tunnels_.emplace_back(std::move(record), winner);
        }
    }
    // The loser's thread is joined off the event loop.
    if (loser) co_await util::run_blocking([&loser]() noexcept { loser.reset(); });
    co_return winner;
}

Task<void> DbTunnelManager::evict_unused(std::vector<settings::DatabaseConnection> connections) {
    std::vector<std::shared_ptr<DbTunnel>> dropped;
    {
        std::lock_guard lock(mutex_);
        auto still_used = [&](const DatabaseSshTunnel& key) {
            return std::any_of(connections.begin(), connections.end(), [&](const settings::DatabaseConnection& c) {
                return c.sshTunnel && *c.sshTunnel == key;
            });
        };
        // With records A, B and C of which only B is unused, the list becomes A, C, B and kept
        // points at B.
        auto kept = std::stable_partition(tunnels_.begin(), tunnels_.end(),
                                          [&](const auto& entry) { return still_used(entry.first); });
        // The pointers are moved out first so that erase, still under the lock, runs no destructor
        // that would join a thread.
        for (auto it = kept; it != tunnels_.end(); ++it) dropped.push_back(std::move(it->second));
        tunnels_.erase(kept, tunnels_.end());
    }
    if (!dropped.empty()) co_await util::run_blocking([&dropped]() noexcept { dropped.clear(); });
}

std::size_t DbTunnelManager::size() const {
    std::lock_guard lock(mutex_);
    return tunnels_.size();
}

Task<std::expected<std::optional<std::pair<std::shared_ptr<DbTunnel>, Endpoint>>, DbError>> connect_via_tunnel(
    DbTunnelManager& tunnels, settings::DatabaseConnection connection) {
    using Answer = std::optional<std::pair<std::shared_ptr<DbTunnel>, Endpoint>>;
    if (!connection.sshTunnel) co_return Answer{};
    auto getting = tunnels.get_or_open(*connection.sshTunnel);
    auto tunnel = co_await std::move(getting);
    if (!tunnel) co_return std::unexpected(tunnel.error());
    // The address is read before the next line moves the tunnel pointer away.
    auto address = (*tunnel)->local_address();
    co_return Answer{std::pair{std::move(*tunnel), std::move(address)}};
}

}  // namespace kestrova::db::ssh_tunnel
