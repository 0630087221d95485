// The settings document as the settings routes answer it: the file form less
// its secrets, the removed keys' places taken by the last key.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "settings/read.hpp"
#include "settings/write.hpp"

using namespace kestrova::settings;
using kestrova::settings::testing::fixed_clock;
using kestrova::settings::testing::fixture;

namespace {

// The flag is set after the push, so goalAgent itself is left out; without a goalAgent key the
// result is empty. ordered_json is needed because plain nlohmann::json sorts its keys and would
// hide the order under test.
std::vector<std::string> keys_after_goal_agent(const nlohmann::ordered_json& v) {
    std::vector<std::string> keys;
    bool after = false;
    for (auto& [k, _] : v.items()) {
        if (after) keys.push_back(k);
        if (k == "goalAgent") after = true;
    }
    return keys;
}

}  // namespace

TEST(SettingsAnswer, KeyOrderAfterRemovingSecrets) {
    AppSettings s = default_settings();
    // The file form has pushSubscriptions after sessionGoals and databaseErLayouts at the end.
    // Removing the former moves the latter into its place, and the other keys stay where they
    // were.
    EXPECT_EQ(
        keys_after_goal_agent(nlohmann::ordered_json::parse(settings_answer_json(s))),
        (std::vector<std::string>{"sessionGoals", "databaseErLayouts", "forwardedPorts", "sshTunnelRules", "claws",
                                  "databaseConnections", "databaseSafeModeDefault", "databaseCliTools"}));

    s.accessKeyHash = "hash";
    s.sessionSecret = "secret";
    // Three keys now go, and each gap is filled from the end as it arises: databaseErLayouts, then
    // databaseCliTools, then databaseSafeModeDefault.
    EXPECT_EQ(
        keys_after_goal_agent(nlohmann::ordered_json::parse(settings_answer_json(s))),
        (std::vector<std::string>{"sessionGoals", "databaseErLayouts", "databaseCliTools", "databaseSafeModeDefault",
                                  "forwardedPorts", "sshTunnelRules", "claws", "databaseConnections"}));

    s.vapidPublicKey = "pub";
    s.vapidPrivateKey = "priv";
    s.vapidContact = "mailto:x";
    s.sshTunnelConfig = SshTunnelConfig{"h", 22, "u", "encrypted"};
    // vapidPrivateKey is a fourth removal, so databaseConnections moves as well. The public key,
    // the contact and sshTunnelConfig stay in their own places.
    EXPECT_EQ(keys_after_goal_agent(nlohmann::ordered_json::parse(settings_answer_json(s))),
              (std::vector<std::string>{"sessionGoals", "databaseErLayouts", "databaseCliTools", "vapidPublicKey",
                                        "databaseSafeModeDefault", "vapidContact", "databaseConnections",
                                        "forwardedPorts", "sshTunnelConfig", "sshTunnelRules", "claws"}));
}

TEST(SettingsAnswer, NoSecretLeavesTheServer) {
    auto outcome = read_settings_document(fixture("full.json"), fixed_clock());
    ASSERT_TRUE(outcome);
    const std::string answer = settings_answer_json(outcome->settings);
    // Searching the whole text finds a secret under any key and at any depth, which a check of
    // known keys would not.
    for (auto secret : {"$argon2id", "00112233445566778899", "PrivateKeyBase64url", "AuthValue", "bm3aF7PxrAHiFOR2RYx7",
                        "c2VjcmV0LWNvcHk=", "ZW5jcnlwdGVk", "cGFzc3BocmFzZQ==", "123456:ABCDEF"})
        EXPECT_EQ(answer.find(secret), std::string::npos) << secret;

    auto v = nlohmann::ordered_json::parse(answer);
    EXPECT_FALSE(v.contains("pushSubscriptions"));
    EXPECT_EQ(v["vapidPublicKey"], "BPublicKeyBase64url");
    // The tunnel settings are kept but cut down to these three keys. The keychain references below
    // stay too, as they name an entry and do not hold its password.
    EXPECT_EQ(v["sshTunnelConfig"].dump(), R"({"host":"jump.example.invalid","port":2222,"username":"dev"})");
    EXPECT_EQ(v["commitMessageApiKeyRef"], "commit-message-api-key");
    EXPECT_EQ(v["databaseConnections"][0]["passwordKeychainRef"], "db:d1");
    EXPECT_EQ(v["claws"][0]["telegramProxyUrl"], "socks5://127.0.0.1:1080");
    EXPECT_EQ(v["terminal"]["lineHeight"].dump(), "1.25");
    EXPECT_EQ(answer.find('\n'), std::string::npos);
    // The value form and the text form must agree. The lookups above leave v unchanged because
    // their keys exist; on a non-const value, operator[] would add a null for a missing one.
    EXPECT_EQ(settings_answer_value(outcome->settings), v);
}

TEST(SettingsAnswer, MessagingBridgesAndNullLayoutsAreNotAnswered) {
    // The bridges are accepted on reading and dropped from the answer. projectLayouts passes
    // through as the JSON it was given.
    auto outcome = read_settings_document(R"({"messagingBridges":[1],"lastLayout":null,"projectLayouts":{"p":1}})",
                                          fixed_clock());
    ASSERT_TRUE(outcome);
    auto v = nlohmann::ordered_json::parse(settings_answer_json(outcome->settings));
    EXPECT_FALSE(v.contains("messagingBridges"));
    EXPECT_FALSE(v.contains("lastLayout"));
    EXPECT_EQ(v["projectLayouts"].dump(), R"({"p":1})");
    EXPECT_TRUE(v["terminalShell"].is_null());
    EXPECT_TRUE(v["goalAgent"]["agentId"].is_null());
}
