/*
 * Checks when commit message generation counts as ready, and how its API key is stored, replaced
 * and removed. The first test calls the readiness function on bare settings; the others go through
 * HTTP to a whole application whose credential store can be made to fail. They then compare the
 * response, the live settings, the saved settings and the store's entries, which have to agree
 * after a request.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "commit_message/readiness.hpp"
#include "db/secret_store.hpp"
#include "settings/app_settings.hpp"
#include "support/fake_credential_store.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace kestrova::commit_message {
namespace {

using test::json_request;

TEST(Readiness, FollowsTheSettings) {
    struct Case {
        std::string name;
        std::optional<std::string> kind, url, model, ref, fallback;
        std::optional<std::string> reason;
        bool key_configured;
    };
    // The checks run in the order URL, model, key, and the first failure gives the reason. With
    // nothing set, all three are missing but only "no-provider-url" is reported. Whitespace counts
    // as missing for the URL and the model, whereas an empty key reference still counts as a key.
    // "OLLAMA" in capitals shows that the kind is matched without regard to case.
    const std::vector<Case> cases = {
        {"nothing set: the URL is tested first", {}, {}, {}, {}, {}, "no-provider-url", false},
        {"blank URL", {}, " ", "m", "r", {}, "no-provider-url", true},
        {"blank model", {}, "http://x", "\t", "r", {}, "no-model", true},
        {"no key", "openai", "http://x", "m", {}, {}, "no-api-key", false},
        {"ollama needs no key", "OLLAMA", "http://x", "m", {}, {}, std::nullopt, false},
        {"fallback copy alone counts", "anthropic", "http://x", "m", {}, "copy", std::nullopt, true},
        {"empty reference counts", {}, "http://x", "m", "", {}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        settings::AppSettings doc;
        doc.commitMessageProviderKind = c.kind;
        doc.commitMessageProviderUrl = c.url;
        doc.commitMessageModel = c.model;
        doc.commitMessageApiKeyRef = c.ref;
        doc.commitMessageApiKeyRefFallback = c.fallback;
        const auto r = readiness_of(doc);
        EXPECT_EQ(r.reason, c.reason) << c.name;
        // Ready means exactly that there is no reason against it.
        EXPECT_EQ(r.ready, !c.reason) << c.name;
        // Independent of readiness: a blank URL with a reference still reports a key, and ollama
        // is ready without one.
        EXPECT_EQ(r.apiKeyConfigured, c.key_configured) << c.name;
        EXPECT_EQ(r.providerKind, c.kind) << c.name;
        EXPECT_EQ(r.providerUrl, c.url) << c.name;
    }
}

// The whole application, its secret store over a credential store in memory.
class ApiKeyRoutes : public testing::Test {
protected:
    // Sets a URL and a model so that the key is the only thing missing. The machine-id file is
    // written before the application is built, because the secret store's fallback is given its
    // path as a key source.
    ApiKeyRoutes() {
        test::write_file(keys.path() / "machine-id", "0123456789abcdef0123456789abcdef\n");
        test::TestAppOptions options;
        options.document.commitMessageProviderUrl = "http://model.invalid";
        options.document.commitMessageModel = "m1";
        // The lambda captures this and uses store and keys, so both must already exist when the
        // application is built in this constructor.
        options.prepare = [this](AppState& state) {
            state.secret_store = std::make_shared<db::SecretStore>(
                store.seam(), db::fallback::KeySources{keys.path() / "secret-store.key", {keys.path() / "machine-id"}});
        };
        app = std::make_unique<test::TestApp>(std::move(options));
    }

    test::HttpResponse put_key(const std::string& key) {
        return app->client().send(
            json_request("PUT", "/api/settings/commit-message-api-key", nlohmann::json({{"key", key}}).dump()));
    }

    // keys and store are declared before app and so are destroyed after it, which keeps them alive
    // while the application's secret store may still use them.
    test::TempDir keys;
    test::FakeCredentialStore store;
    std::unique_ptr<test::TestApp> app;
};

TEST_F(ApiKeyRoutes, StoresTheKeyUnderOneReference) {
    auto first = put_key(" sk-1 ");
    ASSERT_EQ(first.status, 200u) << first.body;
    EXPECT_EQ(
        nlohmann::json::parse(first.body),
        nlohmann::json::parse(R"({"ready":true,"reason":null,"providerKind":null,"providerUrl":"http://model.invalid",
                                      "model":"m1","apiKeyConfigured":true})"));
    // The settings hold only a reference: the prefix and 36 more characters. The key itself is in
    // the credential store under that reference.
    const auto ref = app->live().commitMessageApiKeyRef;
    ASSERT_TRUE(ref && ref->starts_with("commit-message-api-key:"));
    EXPECT_EQ(ref->size(), std::string("commit-message-api-key:").size() + 36);
    EXPECT_EQ(store.entries().at("kestrova/" + *ref), " sk-1 ") << "stored as sent";

    // A second key reuses the reference, so the entry is overwritten and no old key is left under
    // another name.
    ASSERT_EQ(put_key("sk-2").status, 200u);
    EXPECT_EQ(app->live().commitMessageApiKeyRef, ref);
    EXPECT_EQ(store.entries().at("kestrova/" + *ref), "sk-2");
    // The reference has to reach the saved document as well, or it would be lost at the next
    // start.
    EXPECT_EQ(app->saved()->commitMessageApiKeyRef, ref);

    // Whitespace alone is refused, though the spaces around "sk-1" were kept: the blank test does
    // not trim what is stored.
    auto blank = put_key(" \t ");
    EXPECT_EQ(blank.status, 400u);
    EXPECT_EQ(blank.body, "key must not be empty");
    EXPECT_EQ(blank.header("content-type"), "text/plain; charset=utf-8");

    auto removed = app->client().send({"DELETE", "/api/settings/commit-message-api-key", {}, std::nullopt});
    ASSERT_EQ(removed.status, 200u);
    // The URL and the model are still set, so the missing key is now the first failing check.
    EXPECT_EQ(nlohmann::json::parse(removed.body)["reason"], "no-api-key");
    EXPECT_TRUE(store.entries().empty());
    EXPECT_FALSE(app->saved()->commitMessageApiKeyRef);
}

TEST_F(ApiKeyRoutes, WithoutACredentialStoreTheKeyIsKeptEncryptedAndNeverShown) {
    // An unavailable store is not an error for the caller: the put still answers 200 and the key
    // goes into the settings as an encrypted copy.
    store.fail_with(test::FakeCredentialStore::unavailable());
    // Starts before the first put, so that the log lines of the whole exchange are searched for
    // the key.
    test::LogCapture logs;
    const std::string key = "sk-very-secret-key";
    ASSERT_EQ(put_key(key).status, 200u);
    const auto live = app->live();
    ASSERT_TRUE(live.commitMessageApiKeyRefFallback);
    EXPECT_EQ(live.commitMessageApiKeyRefFallback->find(key), std::string::npos);

    const std::string file = test::read_file(app->settings_file());
    EXPECT_EQ(file.find(key), std::string::npos);
    EXPECT_NE(file.find(*live.commitMessageApiKeyRefFallback), std::string::npos) << "the copy is saved";
    const auto shown = app->client().get("/api/settings");
    EXPECT_EQ(shown.body.find(key), std::string::npos);
    // The settings response must leave out even the encrypted copy, although the settings file
    // contains it.
    EXPECT_EQ(shown.body.find(*live.commitMessageApiKeyRefFallback), std::string::npos);
    EXPECT_TRUE(
        nlohmann::json::parse(app->client().get("/api/settings/commit-message-readiness").body)["apiKeyConfigured"]);
    for (const auto& line : logs.all()) EXPECT_EQ(line.find(key), std::string::npos) << line;

    // The store is back: the next key goes there and the copy is dropped.
    store.fail_with(std::nullopt);
    ASSERT_EQ(put_key("sk-3").status, 200u);
    EXPECT_FALSE(app->live().commitMessageApiKeyRefFallback);
    // The store fails again, and stays so during the delete, which must still answer 200 and clear
    // both the reference and the copy.
    store.fail_with(test::FakeCredentialStore::unavailable());
    ASSERT_EQ(put_key("sk-4").status, 200u);
    ASSERT_EQ(app->client().send({"DELETE", "/api/settings/commit-message-api-key", {}, std::nullopt}).status, 200u);
    EXPECT_FALSE(app->live().commitMessageApiKeyRef);
    EXPECT_FALSE(app->live().commitMessageApiKeyRefFallback);
}

TEST_F(ApiKeyRoutes, ARefusingStoreFailsThePutAndChangesNothing) {
    // This failure is of class other, not unavailable, so there is no fallback: the put fails with
    // the store's message, and no reference is left pointing to a key that was not stored.
    store.fail_with(test::FakeCredentialStore::Failure{test::FakeCredentialStore::Failure::Class::other,
                                                       "Attribute 'password' is invalid: too long"});
    auto res = put_key("sk");
    EXPECT_EQ(res.status, 500u);
    EXPECT_EQ(res.body, "credential storage error: Attribute 'password' is invalid: too long");
    EXPECT_FALSE(app->live().commitMessageApiKeyRef);
}

}  // namespace
}  // namespace kestrova::commit_message
