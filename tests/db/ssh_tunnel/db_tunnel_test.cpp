/*
 * Checks SSH logins, and the database tunnels built on them, against a real sshd that is started
 * for each test, with an echo server as the usual far end. record() supplies settings without
 * credentials, and each test adds a key path or a keychain reference that is looked up in the fake
 * credential store. login() ends at an authenticated session, while open() goes through a
 * DbTunnelManager, which the test must create first. Tests are skipped when sshd, the test account
 * or the key tools are missing.
 */
#include "db/ssh_tunnel/db_tunnel.hpp"

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "db/connection.hpp"
#include "db/manager.hpp"
#include "db/secret_store.hpp"
#include "key_fixtures.hpp"
#include "support/db_servers.hpp"
#include "support/eventually.hpp"
#include "support/fake_credential_store.hpp"
#include "support/io_threads.hpp"
#include "support/sshd_server.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::db::ssh_tunnel {
namespace {

class DbTunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the bodies can rely on a
        // started server.
        if (!sshd.available()) GTEST_SKIP() << "sshd or the test account is missing";
        test::write_file(dir / "machine-id", "test-machine\n");
        env.known_hosts = dir / "known_hosts";
        // Built over the fake's seam, so a secret that a test puts in later is still found at
        // login.
        env.secrets = std::make_shared<SecretStore>(
            store.seam(), fallback::KeySources{dir / "secret-store.key", {dir / "machine-id"}});
        env.connect_timeout = std::chrono::seconds(10);
        // Short delays, doubling at most up to 400 ms or so, keep the restart test from waiting
        // long for a reconnect.
        env.first_retry_delay = std::chrono::milliseconds(100);
        env.max_retry_delay = std::chrono::milliseconds(400);
        store.put("ssh-password", sshd.password());
        store.put("key-passphrase", test_keys::passphrase);
        sshd.start();
    }

    settings::DatabaseSshTunnel record() const {
        settings::DatabaseSshTunnel r;
        r.host = "127.0.0.1";
        r.port = sshd.port();
        r.user = sshd.user();
        // The far end is addressed as seen from the SSH server, which here runs on the same
        // machine.
        r.remoteHost = "127.0.0.1";
        r.remotePort = echo.port();
        return r;
    }

    std::expected<std::unique_ptr<SshSession>, DbError> login(const settings::DatabaseSshTunnel& r) {
        // The stop signal is new and never fired, so a login ends only by its own result or by the
        // timeout.
        return connect_and_authenticate(env, r, std::make_shared<StopSignal>());
    }

    std::shared_ptr<DbTunnel> open(const settings::DatabaseSshTunnel& r) {
        auto tunnel = test::run_task([&]() -> Task<std::expected<std::shared_ptr<DbTunnel>, DbError>> {
            auto opening = tunnels->get_or_open(r);
            co_return co_await std::move(opening);
        });
        // Dereferences tunnels, so that has to be set. A failure is recorded here and returned as
        // null, which callers turn into a fatal check.
        EXPECT_TRUE(tunnel) << tunnel.error().display();
        return tunnel ? *tunnel : nullptr;
    }

    test::TempDir dir;
    test::FakeCredentialStore store;
    DbTunnelEnvironment env;
    test::SshdServer sshd;
    test::EchoServer echo;
    // Null unless a test creates it. Being declared last, it is destroyed first, while the
    // servers, the environment and the credential store it works with still exist.
    std::unique_ptr<DbTunnelManager> tunnels;
};

TEST_F(DbTunnelTest, LogsInWithEveryKeyFormat) {
    const auto& keys = test_keys::all();
    if (keys.empty()) GTEST_SKIP() << "ssh-keygen or puttygen missing";
    // All keys are authorized before the first login, so each pass differs only in the key file it
    // offers.
    for (const auto& k : keys) sshd.authorize_key(k.public_key);
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        auto r = record();
        r.keyPath = k.path.string();
        if (k.encrypted) r.keyPassphraseKeychainRef = "key-passphrase";
        auto session = login(r);
        EXPECT_TRUE(session) << session.error().display();
    }
}

TEST_F(DbTunnelTest, LoginFailuresNameTheirStep) {
    const auto& keys = test_keys::all();
    if (keys.empty()) GTEST_SKIP() << "ssh-keygen or puttygen missing";
    // No key is authorized here, so every key is refused.
    const auto& plain_key = keys.front();
    auto encrypted_key = std::find_if(keys.begin(), keys.end(), [](const auto& k) { return k.encrypted; });
    test::SilentServer silent;
    const std::string all_failed = "ssh tunnel error: all auth methods failed (no agent, no key, no password)";
    struct Case {
        std::string name;
        // Applied to a fresh record for each row, so no setting carries over to the next one.
        std::function<void(settings::DatabaseSshTunnel&)> change;
        std::string error_prefix;  // empty: the login succeeds
    };
    // A key that the server refuses lets the login go on to the password. A key that cannot be
    // loaded, because the file is missing or its passphrase is, ends the login at once even when a
    // password is at hand. A reference with nothing stored counts as having no password.
    const Case cases[] =
        {
            {"nothing to log in with", [](auto&) {}, all_failed},
            {"refused key, then the password",
             [&](auto& r) {
        r.keyPath = plain_key.path.string();
        r.passwordKeychainRef = "ssh-password";
             },
             ""},
            {"refused key and no password", [&](auto& r) { r.keyPath = plain_key.path.string(); }, all_failed},
            {"password reference with nothing stored", [](auto& r) { r.passwordKeychainRef = "nothing-here"; },
             all_failed},
            {"wrong password",
             [&](auto& r) {
        // Runs just before that row's login, which is when the reference is looked up.
        store.put("wrong", "not it");
        r.passwordKeychainRef = "wrong";
             },
             all_failed},
               {"missing key file, password not tried",
                [&](auto& r) {
        r.keyPath = (dir / "missing").string();
        r.passwordKeychainRef = "ssh-password";
                },
                "ssh tunnel error: keyfile load: "},
        {"encrypted key without passphrase", [&](auto& r) { r.keyPath = encrypted_key->path.string(); },
         "ssh tunnel error: keyfile load: "},
        {"closed port", [&](auto& r) { r.port = test::free_loopback_port(); }, "ssh tunnel error: connect failed: "},
        };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = record();
        c.change(r);
        auto session = login(r);
        if (c.error_prefix.empty()) {
            EXPECT_TRUE(session) << session.error().display();
            continue;
        }
        ASSERT_FALSE(session);
        EXPECT_TRUE(session.error().display().starts_with(c.error_prefix)) << session.error().display();
    }
    // A copy, so the 300 ms limit applies only to this attempt. The silent server's port is open
    // but the login never gets an answer there, so the timeout has to end it.
    auto quick = env;
    quick.connect_timeout = std::chrono::milliseconds(300);
    auto r = record();
    r.port = silent.port();
    EXPECT_EQ(connect_and_authenticate(quick, r, std::make_shared<StopSignal>()).error().display(),
              "ssh tunnel error: connect timeout");
}

TEST_F(DbTunnelTest, ConnectionsShareATunnelThatSurvivesAServerRestart) {
    tunnels = std::make_unique<DbTunnelManager>(env);
    auto r = record();
    r.passwordKeychainRef = "ssh-password";
    settings::DatabaseConnection direct;
    auto none = test::run_task(
        [&]() -> Task<std::expected<std::optional<std::pair<std::shared_ptr<DbTunnel>, Endpoint>>, DbError>> {
            auto connecting = connect_via_tunnel(*tunnels, direct);
            co_return co_await std::move(connecting);
        });
    ASSERT_TRUE(none);
    // Two levels of result: the call succeeds, and the empty optional says that the connection has
    // no tunnel settings and is to be made directly.
    EXPECT_FALSE(*none);

    auto first = open(r);
    ASSERT_TRUE(first);
    // Asking again with an equal record returns the same object, not just an equivalent tunnel.
    EXPECT_EQ(open(r), first);
    auto other_target = r;
    // Only the remote port differs, and that is enough for a separate tunnel with its own local
    // port. Nothing is sent through it, so any port would do.
    other_target.remotePort = sshd.port();
    auto second = open(other_target);
    ASSERT_TRUE(second);
    EXPECT_NE(second->local_address().port, first->local_address().port);
    EXPECT_EQ(tunnels->size(), 2u);

    const auto port = first->local_address().port;
    EXPECT_EQ(test::exchange(port, "through the tunnel"), "through the tunnel");
    sshd.stop();
    sshd.start();
    // The first connection after the loss finds the session dead; the next ones are served again.
    EXPECT_TRUE(test::eventually([&] { return test::exchange(port, "again") == std::optional<std::string>("again"); }));
    // Clients were given this address before the loss, so the reconnect has to happen behind the
    // same listening port.
    EXPECT_EQ(first->local_address().port, port);

    // Only the first record is still carried by a saved connection.
    settings::DatabaseConnection saved;
    saved.sshTunnel = r;
    // The test drops its own references first, so it no longer keeps either tunnel in use when
    // eviction decides.
    first.reset();
    second.reset();
    test::run_task([&]() -> Task<void> {
        auto evicting = tunnels->evict_unused({saved});
        co_await std::move(evicting);
    });
    // Two tunnels were open; the one with the other remote port matches no saved record and goes,
    // leaving one.
    EXPECT_EQ(tunnels->size(), 1u);
}

TEST_F(DbTunnelTest, ADatabaseSessionReachesItsServerThroughTheTunnel) {
    const auto& pg = test::postgres_server();
    auto tunnel = record();
    tunnel.passwordKeychainRef = "ssh-password";
    tunnel.remotePort = pg.port;
    settings::DatabaseConnection connection;
    connection.id = "pg-tunnel";
    connection.name = "through ssh";
    connection.driver = settings::DbDriver::postgres;
    // Only the tunnel's far end can reach the server: the record's own address leads nowhere.
    connection.host = "db.invalid";
    connection.port = 1;
    connection.username = pg.user;
    connection.database = pg.database;
    connection.passwordKeychainRef = "db:pg-tunnel";
    connection.sshTunnel = tunnel;
    // The database password and the SSH password come from the same fake store under different
    // references.
    store.put("db:pg-tunnel", pg.password);

    // Given the same secrets and environment as the direct login tests, so sessions use the fake
    // store and the test sshd.
    auto manager = app::make_db_manager(env.secrets, std::make_shared<DbTunnelManager>(env));
    auto version = test::run_task([&]() -> Task<std::expected<ServerVersion, DbError>> {
        auto opening = manager->open_session(connection);
        auto opened = co_await std::move(opening);
        if (!opened) co_return std::unexpected(opened.error());
        // Stays in scope until server_version has finished, because locals of a coroutine are
        // destroyed only after the awaited result is ready. The engine handle is a copy, so it can
        // be moved into the call without emptying the locked one.
        auto handle = co_await (*opened)->lock_handle();
        DbHandle engine = *handle;
        co_return co_await server_version(std::move(engine));
    });
    ASSERT_TRUE(version) << version.error().display();
    EXPECT_TRUE(version->version.starts_with("15.")) << version->version;
    // Closes the session while the tunnel, sshd and the fixture's other members are still alive.
    test::run_task([&]() -> Task<void> {
        auto closing = manager->close_all("test");
        co_await std::move(closing);
    });
}

}  // namespace
}  // namespace kestrova::db::ssh_tunnel
