/*
 * Drives the SSH tunnel routes of an in-process application, from listing statuses up to sending
 * bytes through a running tunnel. Requests go through a test client, and the answers are compared
 * by status and body; statuses that would otherwise need a live tunnel are written straight into
 * the tunnel manager. The checks that log in need an sshd and a test account, and skip when these
 * are missing. There the jump host is stored by a settings update first, because starting a rule
 * or testing a connection reads it from the settings.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/ssh_tunnel/tunnel_manager.hpp"
#include "support/eventually.hpp"
#include "support/sshd_server.hpp"
#include "support/test_app.hpp"

namespace kestrova::test {
namespace {

using Json = nlohmann::ordered_json;
using db::ssh_tunnel::TunnelState;

settings::SshTunnelRule rule(const std::string& id, std::uint16_t local_port, std::uint16_t remote_port) {
    return {id, id, "local", local_port, "127.0.0.1", remote_port, false};
}

// Sends neither a content type nor a body, which the test-connection route accepts as having
// nothing to override.
HttpResponse post(HttpClient& c, const std::string& target) { return c.send({"POST", target, {}, std::nullopt}); }

HttpResponse test_connection(HttpClient& c, const std::string& body) {
    return c.send(json_request("POST", "/api/ssh-tunnels/test-connection", body));
}

// A wrong status is recorded without ending the test, and a body that is not JSON makes the parse
// throw, which fails the test.
Json tunnels(HttpClient& c) {
    auto answer = c.get("/api/ssh-tunnels/status");
    EXPECT_EQ(answer.status, 200u);
    return Json::parse(answer.body);
}

TEST(TunnelRoutes, StatusListsEachConfiguredRuleOnce) {
    TestApp empty;
    auto c0 = empty.client();
    EXPECT_EQ(tunnels(c0), Json::parse(R"({"tunnels": []})"));

    auto doc = settings::default_settings();
    doc.sshTunnelRules = {rule("a", 1, 1), rule("b", 2, 2)};
    TestApp app({.document = doc});
    auto c = app.client();
    // No tunnel is started: rule "b" gets its error by hand, "a" has no recorded status, and
    // "gone" has a status but no rule, so it must not be listed.
    app.state().ssh_tunnel_manager->set_status("b", TunnelState::error, "Authentication failed");
    app.state().ssh_tunnel_manager->set_status("gone", TunnelState::running);
    // Stopping an id no rule has is answered, and the id stays unlisted.
    auto stopped = post(c, "/api/ssh-tunnels/nobody/stop");
    EXPECT_EQ(stopped.status, 200u);
    EXPECT_EQ(stopped.body, R"({"status":"stopped"})");
    // "b" comes ahead of "a" although it is configured second, and "a" is reported as stopped with
    // a null error.
    EXPECT_EQ(tunnels(c), Json::parse(R"({"tunnels": [
        {"ruleId": "b", "status": "error", "errorMessage": "Authentication failed"},
        {"ruleId": "a", "status": "stopped", "errorMessage": null}]})"));
    EXPECT_EQ(c.get("/api/ssh-tunnels/status").body,
              R"({"tunnels":[{"ruleId":"b","status":"error","errorMessage":"Authentication failed"},)"
              R"({"ruleId":"a","status":"stopped","errorMessage":null}]})");
}

TEST(TunnelRoutes, StartNeedsAJumpHostAndAKnownRule) {
    auto doc = settings::default_settings();
    doc.sshTunnelRules = {rule("a", 1, 1)};
    TestApp without_jump_host({.document = doc});
    auto c = without_jump_host.client();
    // The id is unknown too, yet the answer is 400 and not 404: the jump host is checked before
    // the rule is looked up.
    auto refused = post(c, "/api/ssh-tunnels/unknown/start");
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.body, R"({"error":"No SSH configuration found"})");

    // The first application received a copy of the document, so it can be extended here for a
    // second one.
    doc.sshTunnelConfig = settings::SshTunnelConfig{"127.0.0.1", 22, "me", ""};
    TestApp app({.document = doc});
    auto c2 = app.client();
    auto missing = post(c2, "/api/ssh-tunnels/unknown/start");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, R"({"error":"Rule not found"})");
}

TEST(TunnelRoutes, TestConnectionMergesTheBodyOverTheStoredJumpHost) {
    TestApp bare;
    auto c0 = bare.client();
    auto no_host = c0.send({"POST", "/api/ssh-tunnels/test-connection", {}, std::nullopt});
    EXPECT_EQ(no_host.status, 400u);
    EXPECT_EQ(no_host.body, R"({"error":"Host and username are required"})");
    EXPECT_EQ(c0.send({"POST", "/api/ssh-tunnels/test-connection", {{"content-type", "text/plain"}}, "{}"}).status,
              415u);
    // Neither given nor stored: no password opens.
    auto no_password = test_connection(c0, R"({"host": "127.0.0.1", "username": "me", "port": null})");
    // A login that cannot be tried is still a 200 with success false, and a null port does not
    // make the body invalid.
    EXPECT_EQ(no_password.status, 200u);
    EXPECT_EQ(no_password.body, R"({"success":false,"error":"Credentials need to be re-entered"})");

    SshdServer sshd;
    // The skip stands after the checks that need no SSH server, so those run on every machine.
    if (!sshd.available()) GTEST_SKIP() << "sshd or the test account is missing";
    sshd.start();
    TestApp app;
    auto c = app.client();
    // The settings update keeps the password only in its protected form.
    auto body = Json{
        {"sshTunnelConfig",
         {{"host", "127.0.0.1"}, {"port", sshd.port()}, {"username", sshd.user()}, {"password", sshd.password()}}}};
    ASSERT_EQ(c.send(json_request("PUT", "/api/settings", body.dump())).status, 200u);
    auto stored = app.live().sshTunnelConfig;
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->password, sshd.password());
    EXPECT_EQ(read_file(app.settings_file()).find(sshd.password()), std::string::npos);

    // With no body, host, port, username and password all come from the stored settings.
    EXPECT_EQ(post(c, "/api/ssh-tunnels/test-connection").body, R"({"success":true})");
    EXPECT_EQ(test_connection(c, R"({"password": "wrong"})").body,
              R"({"success":false,"error":"Authentication failed"})");
    // Another server never gets the stored password.
    EXPECT_EQ(test_connection(c, R"({"host": "localhost"})").body,
              R"({"success":false,"error":"Credentials need to be re-entered"})");
    auto with_password = Json{{"host", "localhost"}, {"password", sshd.password()}};
    EXPECT_EQ(test_connection(c, with_password.dump()).body, R"({"success":true})");
}

TEST(TunnelRoutes, StartedRuleRunsAndASettingsUpdateStopsIt) {
    SshdServer sshd;
    if (!sshd.available()) GTEST_SKIP() << "sshd or the test account is missing";
    sshd.start();
    EchoServer echo;
    TestApp app;
    auto c = app.client();
    const auto port = free_loopback_port();
    auto body = Json{
        {"sshTunnelConfig",
         {{"host", "127.0.0.1"}, {"port", sshd.port()}, {"username", sshd.user()}, {"password", sshd.password()}}},
        {"sshTunnelRules", Json::array({{{"id", "r"},
                                         {"label", "db"},
                                         {"direction", "local"},
                                         {"localPort", port},
                                         {"remoteHost", "127.0.0.1"},
                                         {"remotePort", echo.port()}}})}};
    ASSERT_EQ(c.send(json_request("PUT", "/api/settings", body.dump())).status, 200u);
    auto started = post(c, "/api/ssh-tunnels/r/start");
    EXPECT_EQ(started.status, 200u);
    // The tunnel comes up in the background, so the answer may be given before or after it is
    // running.
    EXPECT_TRUE(started.body == R"({"status":"starting"})" || started.body == R"({"status":"running"})")
        << started.body;
    ASSERT_TRUE(eventually([&] { return tunnels(c)["tunnels"][0]["status"] == "running"; }));
    // The running status alone is not taken as proof: bytes must make the round trip through the
    // local port to the echo server.
    ASSERT_TRUE(eventually([&] { return exchange(port, "hello").has_value(); }));
    EXPECT_EQ(exchange(port, "hello"), "hello");

    ASSERT_EQ(c.send(json_request("PUT", "/api/settings", R"({"sshTunnelRules": []})")).status, 200u);
    // Asked of the manager because the status route no longer lists a removed rule. There is no
    // waiting, so the stop must be complete when the update is answered.
    EXPECT_EQ(app.state().ssh_tunnel_manager->status_of("r")->state, TunnelState::stopped);
    EXPECT_FALSE(exchange(port, "after"));
}

}  // namespace
}  // namespace kestrova::test
