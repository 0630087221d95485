/*
 * Drives the tunnel manager against a real sshd and an echo server on this machine. A test starts
 * a rule, polls its status until the expected state appears, and then sends bytes through the
 * forwarded port to see whether they come back. Polling is needed because the connection is made,
 * lost and retried in the background after the start call has finished. The last test covers the
 * one-off connection check, which uses the same environment but no manager.
 */
#include "db/ssh_tunnel/tunnel_manager.hpp"

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/io_threads.hpp"
#include "tunnel_fixture.hpp"

namespace kestrova::db::ssh_tunnel {
namespace {

using test_tunnels::big_payload;
using test_tunnels::JumpHostFixture;

// Builds a rule that listens on local_port here and has the jump host connect to remote_port on
// its own loopback. The id serves as the name too.
settings::SshTunnelRule local_rule(const std::string& id, std::uint16_t local_port, std::uint16_t remote_port) {
    return {id, id, "local", local_port, "127.0.0.1", remote_port, false};
}

class TunnelManagerTest : public ::testing::Test {
protected:
    // Skipping here also skips the test body, so no test runs with a null manager.
    void SetUp() override {
        if (!jump.available()) GTEST_SKIP() << "sshd or the test account is missing";
        manager = std::make_unique<SshTunnelManager>(jump.env);
    }

    // Completes when the start call does, which is no sign that the tunnel is up. Tests follow it
    // with reaches.
    void start(const settings::SshTunnelConfig& config, const settings::SshTunnelRule& rule) {
        test::run_task([&]() -> Task<void> {
            auto start = manager->start_tunnel(config, rule);
            co_await std::move(start);
        });
    }
    void stop(const std::string& id) {
        test::run_task([&]() -> Task<void> {
            auto stopping = manager->stop_tunnel(id);
            co_await std::move(stopping);
        });
    }
    // A rule without a status yet counts as not there, so the poll goes on until the limit.
    bool reaches(const std::string& id, TunnelState state, std::chrono::seconds limit = std::chrono::seconds(60)) {
        return test::eventually(
            [&] {
            auto status = manager->status_of(id);
            return status && status->state == state;
            },
            limit);
    }
    // Dereferences the status unchecked, so call it only for an id that is known to have one, for
    // example after reaches has succeeded.
    std::optional<std::string> error_of(const std::string& id) { return manager->status_of(id)->error_message; }

    // Declared before manager, so the manager is destroyed first, while sshd and the echo server
    // still exist.
    JumpHostFixture jump;
    std::unique_ptr<SshTunnelManager> manager;
};

TEST_F(TunnelManagerTest, LocalForwardCarriesBytesBothWaysAndStops) {
    const auto port = test::free_loopback_port();
    start(jump.config(), local_rule("r1", port, jump.echo.port()));
    ASSERT_TRUE(reaches("r1", TunnelState::running));
    const auto payload = big_payload();
    std::optional<std::string> echoed;
    // Running is recorded just before the listener is bound.
    ASSERT_TRUE(test::eventually([&] { return (echoed = test::exchange(port, payload)).has_value(); }));
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not 3 MiB of payload.
    EXPECT_TRUE(*echoed == payload) << "echoed " << echoed->size() << " of " << payload.size() << " bytes";
    // Several connections at once, each on its own channel.
    std::vector<std::thread> clients;
    // Atomic because the four client threads count in it at the same time.
    std::atomic<int> good{0};
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&, i] {
            // Each client sends a different text, so bytes delivered to the wrong channel would
            // show as a mismatch. The loop variable is captured by value since it changes while
            // the threads run.
            auto text = "client " + std::to_string(i) + std::string(10000, 'x');
            if (test::exchange(port, text) == text) ++good;
        });
    for (auto& c : clients) c.join();
    EXPECT_EQ(good, 4);

    stop("r1");
    EXPECT_EQ(manager->status_of("r1")->state, TunnelState::stopped);
    // No polling here: once stop has completed, the local port must already refuse connections.
    EXPECT_FALSE(test::exchange(port, "after stop"));
}

TEST_F(TunnelManagerTest, RemoteForwardCarriesConnectionsBackToThisMachine) {
    const auto remote_port = test::free_loopback_port();
    // The direction is reversed: sshd listens on remote_port and connections come back to the echo
    // server, whose port stands where a local rule has its listening port.
    settings::SshTunnelRule rule{"r2", "back", "remote", jump.echo.port(), "", remote_port, false};
    start(jump.config(), rule);
    ASSERT_TRUE(reaches("r2", TunnelState::running));
    std::optional<std::string> echoed;
    ASSERT_TRUE(
        test::eventually([&] { return (echoed = test::exchange(remote_port, "through the jump host")).has_value(); }));
    EXPECT_EQ(*echoed, "through the jump host");
    stop("r2");
    // Polled, unlike the local case, because the listener belongs to the sshd process and may
    // close a little after stop returns.
    EXPECT_TRUE(test::eventually([&] { return !test::exchange(remote_port, "x"); }));
}

TEST_F(TunnelManagerTest, FailuresEndInErrorOrRetry) {
    // Nothing listens on this port, so a connection to it is refused.
    const auto closed_port = test::free_loopback_port();
    struct Case {
        std::string name;
        settings::SshTunnelConfig config;
        settings::SshTunnelRule rule;
        TunnelState state;
        std::string error;
    };
    auto closed = jump.config();
    closed.port = closed_port;
    auto plain = jump.config();
    // Overwrites the protected password with the raw one, which cannot be decrypted.
    plain.password = jump.sshd.password();
    // The echo server already holds this port, so login succeeds and only the bind fails.
    const auto taken = jump.echo.port();
    // Problems that a retry cannot cure end in error, while an unreachable server leads to
    // reconnecting. Local port 0 and remote port 1 are fillers in the cases that fail before any
    // forwarding.
    const Case cases[] = {
        {"wrong password", jump.config("not the password"), local_rule("a", 0, 1), TunnelState::error,
         "Authentication failed"},
        {"password stored in plain text", plain, local_rule("b", 0, 1), TunnelState::error,
         "Credentials need to be re-entered"},
        {"local port taken", jump.config(), local_rule("c", taken, 1), TunnelState::error,
         "Port " + std::to_string(taken) + " already in use"},
        {"closed ssh port", closed, local_rule("d", 0, 1), TunnelState::reconnecting, "Reconnecting..."},
    };
    // The rules have different ids and share one manager, so the states of earlier ones can still
    // be checked after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.config, c.rule);
        ASSERT_TRUE(reaches(c.rule.id, c.state));
        EXPECT_EQ(error_of(c.rule.id), c.error);
    }
    // A rule that ended in error stays there; one waiting to retry stops for good.
    EXPECT_EQ(manager->status_of("a")->state, TunnelState::error);
    stop("d");
    EXPECT_EQ(manager->status_of("d")->state, TunnelState::stopped);
    // Stopping also clears the "Reconnecting..." message.
    EXPECT_EQ(manager->status_of("d")->error_message, std::nullopt);
}

TEST_F(TunnelManagerTest, ReconnectsAfterTheServerComesBack) {
    const auto port = test::free_loopback_port();
    start(jump.config(), local_rule("r", port, jump.echo.port()));
    ASSERT_TRUE(reaches("r", TunnelState::running));
    ASSERT_TRUE(test::eventually([&] { return test::exchange(port, "before").has_value(); }));
    // The rule is not started again after this. The manager has to notice the loss and keep trying
    // by itself, with the fixture's waits of 100 to 400 ms.
    jump.sshd.stop();
    ASSERT_TRUE(reaches("r", TunnelState::reconnecting));
    EXPECT_EQ(error_of("r"), "Reconnecting...");
    jump.sshd.start();
    ASSERT_TRUE(reaches("r", TunnelState::running));
    std::optional<std::string> echoed;
    // Polled again because the state can read running before the listener is bound.
    ASSERT_TRUE(test::eventually([&] { return (echoed = test::exchange(port, "after")).has_value(); }));
    EXPECT_EQ(*echoed, "after");
}

TEST_F(TunnelManagerTest, StopAllEndsEveryRuleAndUnknownIdsReadStopped) {
    const auto p1 = test::free_loopback_port();
    const auto p2 = test::free_loopback_port();
    start(jump.config(), local_rule("one", p1, jump.echo.port()));
    start(jump.config(), local_rule("two", p2, jump.echo.port()));
    ASSERT_TRUE(reaches("one", TunnelState::running));
    ASSERT_TRUE(reaches("two", TunnelState::running));
    // Both rules must read stopped as soon as this completes, so the checks below do not wait.
    test::run_task([&]() -> Task<void> { co_await manager->stop_all(); });
    for (const auto* id : {"one", "two"}) EXPECT_EQ(manager->status_of(id)->state, TunnelState::stopped);
    EXPECT_FALSE(test::exchange(p1, "x"));
    // Stopping an id that was never started must be harmless.
    stop("never-configured");
    EXPECT_EQ(manager->status_of("never-configured")->state, TunnelState::stopped);
}

TEST_F(TunnelManagerTest, AutostartStartsMarkedRulesAndStopsTheOthers) {
    auto marked = local_rule("auto", test::free_loopback_port(), jump.echo.port());
    marked.autoStart = true;
    auto unmarked = local_rule("manual", 0, 1);
    // Gives one rule a status in advance, to show that init_statuses keeps an existing one and
    // fills in stopped only where there is none.
    manager->set_status("manual", TunnelState::error, "old");
    manager->init_statuses({marked, unmarked});
    EXPECT_EQ(manager->status_of("auto")->state, TunnelState::stopped);
    EXPECT_EQ(manager->status_of("manual")->state, TunnelState::error);
    const std::vector<settings::SshTunnelRule> rules{marked, unmarked};
    test::run_task([&]() -> Task<void> {
        auto start = manager->start_auto_start_rules(jump.config(), rules);
        co_await std::move(start);
    });
    // Starting the marked rules also resets the unmarked one, so the old error is gone.
    EXPECT_EQ(manager->status_of("manual")->state, TunnelState::stopped);
    EXPECT_TRUE(reaches("auto", TunnelState::running));
}

TEST_F(TunnelManagerTest, TestConnectionReportsEachFailure) {
    // The lambda has the same name as the function it calls and hides it, hence the qualified
    // call.
    auto test_connection = [&](const settings::SshTunnelConfig& config, const JumpHostEnvironment& env) {
        return ssh_tunnel::test_connection(env, config);
    };
    // This login must come first, since it records the host key that the last part of the test
    // relies on.
    EXPECT_TRUE(test_connection(jump.config(), jump.env));
    EXPECT_EQ(test_connection(jump.config("wrong"), jump.env).error().text, "Authentication failed");
    auto no_password = jump.config();
    // An empty stored password is treated like one that cannot be decrypted, and no login without
    // a password is tried.
    no_password.password = "";
    EXPECT_EQ(test_connection(no_password, jump.env).error().text, "Credentials need to be re-entered");

    test::SilentServer silent;
    // A copy, so the 300 ms limit does not affect the other checks. It shares the password object
    // and can therefore still decrypt the configuration.
    auto quick = jump.env;
    quick.connect_timeout = std::chrono::milliseconds(300);
    auto to_silent = jump.config();
    to_silent.port = silent.port();
    EXPECT_EQ(test_connection(to_silent, quick).error().text, "Connection timed out");

    auto to_closed = jump.config();
    to_closed.port = test::free_loopback_port();
    EXPECT_TRUE(test_connection(to_closed, jump.env).error().text.starts_with("SSH connection failed: "));

    // The key was recorded by the first login; a new one is refused.
    jump.sshd.stop();
    // Changed while the server is down, so the restarted server presents a key that differs from
    // the one in known_hosts.
    jump.sshd.change_host_key();
    jump.sshd.start();
    auto changed = test_connection(jump.config(), jump.env);
    ASSERT_FALSE(changed);
    EXPECT_TRUE(changed.error().text.starts_with("SSH connection failed: ")) << changed.error().text;
    EXPECT_NE(changed.error().text.find("changed"), std::string::npos) << changed.error().text;
}

}  // namespace
}  // namespace kestrova::db::ssh_tunnel
