/*
 * Sends connection requests through the whole application and compares the answers with what ends
 * up in the settings and in the credential store. The fixture starts an application from a
 * settings document, by default the standard one, and keeps the store and key directory outside
 * it, so that a test can prepare or inspect secrets directly. Most of the rules checked concern
 * passwords: where they are kept, when they are removed, and that they do not show up in the
 * settings file or the logs.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "db/secret_store.hpp"
#include "routes/db/memory_secrets.hpp"
#include "settings/app_settings.hpp"
#include "support/fake_credential_store.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace kestrova::routes::db {
namespace {

using nlohmann::json;
using test::json_request;

// The whole application, its secret store over a credential store in memory.
class ConnectionRoutes : public testing::Test {
protected:
    ConnectionRoutes() { start(settings::default_settings()); }

    // The running application is destroyed before its successor is built over the same key
    // directory and store. The constructor calls this with default settings, and a test may call
    // it again with a document of its own.
    void start(settings::AppSettings document) {
        app.reset();
        test::TestAppOptions options;
        options.document = std::move(document);
        app = std::make_unique<test::TestApp>(test::with_memory_secrets(keys.path(), store, std::move(options)));
    }

    test::HttpResponse send(const std::string& method, const std::string& target, const std::string& body) {
        return app->client().send(json_request(method, target, body));
    }
    test::HttpResponse remove(const std::string& id) {
        return app->client().send({"DELETE", "/api/db/connections/" + id, {}, std::nullopt});
    }
    // A connection made through the route; its answer.
    json create(const json& body) {
        auto res = send("POST", "/api/db/connections", body.dump());
        // An EXPECT and not an ASSERT, because ASSERT macros return without a value and so cannot
        // be used in a function that returns one.
        EXPECT_EQ(res.status, 201u) << res.body;
        return json::parse(res.body);
    }
    std::string secret_of(const std::string& id) {
        auto entries = store.entries();
        auto it = entries.find("kestrova/db:" + id);
        return it == entries.end() ? "<none>" : it->second;
    }

    // keys and store are declared before app so that they outlive the application that uses them.
    test::TempDir keys;
    test::FakeCredentialStore store;
    std::unique_ptr<test::TestApp> app;
};

TEST_F(ConnectionRoutes, CreateStoresThePasswordAsideAndAnswersTheRecord) {
    // Capturing has to begin before the request, or lines logged while creating would escape the
    // check at the end.
    test::LogCapture logs;
    const std::string password = "pa55-w0rd-of-the-test";
    // The body mixes the caller's fields with ones the route sets itself. The given id, tunnel,
    // keychain reference and creation time are ignored without an error, while port 0 and the
    // repeated tag are kept as sent.
    auto made = create({{"name", "main"},
                        {"driver", "mariadb"},
                        {"host", "db"},
                        {"port", 0},
                        {"password", password},
                        {"tags", {"a", "a"}},
                        {"id", "chosen"},
                        {"sshTunnel", {{"host", "x"}}},
                        {"passwordKeychainRef", "db:other"},
                        {"createdAt", "then"}});
    const std::string id = made["id"];
    // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_NE(id, "chosen");
    EXPECT_EQ(made["driver"], "mariadb");
    EXPECT_EQ(made["port"], 0);
    EXPECT_EQ(made["tags"], json({"a", "a"}));
    EXPECT_EQ(made["passwordKeychainRef"], "db:" + id);
    EXPECT_TRUE(made["sshTunnel"].is_null());
    EXPECT_TRUE(made["maxConnections"].is_null());
    // A new record carries the same time in both stamps, so a record never updated can be
    // recognised by their being equal.
    EXPECT_EQ(made["createdAt"], made["updatedAt"]);
    EXPECT_NE(made["createdAt"], "then");
    EXPECT_EQ(secret_of(id), password);

    auto listed = json::parse(app->client().get("/api/db/connections").body);
    ASSERT_EQ(listed["connections"].size(), 1u);
    EXPECT_EQ(listed["connections"][0], made);
    auto one = app->client().get("/api/db/connections/" + id);
    EXPECT_EQ(one.status, 200u);
    EXPECT_EQ(json::parse(one.body), made);
    EXPECT_EQ(app->saved()->databaseConnections.at(0).id, id);

    EXPECT_EQ(test::read_file(app->settings_file()).find(password), std::string::npos);
    for (const auto& line : logs.all()) EXPECT_EQ(line.find(password), std::string::npos) << line;
}

TEST_F(ConnectionRoutes, CreateRefusals) {
    struct Case {
        std::string body;
        unsigned status;
        std::string text;
    };
    // 422 is for a body that does not fit the record's shape, 400 for one that fits but holds a
    // refused value. Port 70000 is above 65535, the largest u16, so it fails while parsing;
    // maxConnections 0 parses and is refused afterwards. "{}" lacks two fields and the name is
    // reported first. The bodies are raw text because a json object could not hold the key "tags"
    // twice.
    const std::vector<Case> cases = {
        {"{}", 422, "missing field `name`"},
        {R"({"name":"n"})", 422, "missing field `driver`"},
        {R"({"name":"n","driver":"postgresql"})", 422, "unknown variant `postgresql`"},
        {R"({"name":"n","driver":"sqlite","tags":null})", 422, "expected a sequence"},
        {R"({"name":"n","driver":"sqlite","port":70000})", 422, "expected u16"},
        {R"({"name":"n","driver":"sqlite","tags":[],"tags":[]})", 422, "duplicate field `tags`"},
        {R"({"name":"n","driver":"sqlite","maxConnections":0})", 400, "invalid input: maxConnections"},
    };
    for (const auto& c : cases) {
        auto res = send("POST", "/api/db/connections", c.body);
        EXPECT_EQ(res.status, c.status) << c.body;
        EXPECT_NE(res.body.find(c.text), std::string::npos) << c.body << " -> " << res.body;
    }
    EXPECT_TRUE(app->live().databaseConnections.empty());
}

TEST_F(ConnectionRoutes, PasswordWithoutACredentialStoreKeepsOnlyAnEncryptedCopy) {
    // With the store unavailable the create still succeeds; the password then goes into the record
    // in encrypted form.
    store.fail_with(test::FakeCredentialStore::unavailable());
    auto made = create({{"name", "n"}, {"driver", "postgres"}, {"password", "hidden-pw"}});
    const std::string id = made["id"];
    const auto stored = app->live().databaseConnections.at(0);
    // The reference is set although the store could hold nothing under it yet, so a later write to
    // the store needs no new name.
    EXPECT_EQ(stored.passwordKeychainRef, "db:" + id);
    // This has to be an ASSERT, since the next lines dereference the optional. They check that the
    // copy is not the plain password and that the answer does not reveal even the encrypted form.
    ASSERT_TRUE(stored.passwordKeychainRefFallback);
    EXPECT_EQ(stored.passwordKeychainRefFallback->find("hidden-pw"), std::string::npos);
    EXPECT_EQ(made.dump().find(*stored.passwordKeychainRefFallback), std::string::npos);

    // The store is back: a new password goes there and the copy is dropped.
    store.fail_with(std::nullopt);
    auto updated = send("PATCH", "/api/db/connections/" + id, R"({"password":""})");
    ASSERT_EQ(updated.status, 200u) << updated.body;
    EXPECT_FALSE(app->live().databaseConnections.at(0).passwordKeychainRefFallback);
    EXPECT_EQ(secret_of(id), "");
}

TEST_F(ConnectionRoutes, UpdateChangesOnlyTheGivenKeys) {
    auto made = create({{"name", "n"}, {"driver", "mysql"}, {"host", "h"}, {"tags", {"t"}}, {"color", "red"}});
    const std::string id = made["id"];
    // One patch covers three rules. An empty string or list is a value and overwrites; null leaves
    // the field alone, so the color stays red; driver and sshTunnel cannot be changed here and are
    // skipped without an error.
    auto res = send(
        "PATCH", "/api/db/connections/" + id,
        R"({"host":"","color":null,"tags":[],"driver":"redis","sshTunnel":{"host":"x"},"maxConnections":3})");
    ASSERT_EQ(res.status, 200u) << res.body;
    auto updated = json::parse(res.body);
    EXPECT_EQ(updated["host"], "");
    EXPECT_EQ(updated["color"], "red");
    EXPECT_EQ(updated["tags"], json::array());
    EXPECT_EQ(updated["driver"], "mysql");
    EXPECT_TRUE(updated["sshTunnel"].is_null());
    EXPECT_EQ(updated["maxConnections"], 3);
    EXPECT_EQ(updated["createdAt"], made["createdAt"]);
    EXPECT_EQ(app->saved()->databaseConnections.at(0).host, "");

    // Both refused patches must leave the record as it was, so the earlier value 3 is checked
    // afterwards.
    EXPECT_EQ(send("PATCH", "/api/db/connections/" + id, R"({"maxConnections":0})").status, 400u);
    EXPECT_EQ(send("PATCH", "/api/db/connections/" + id, R"({"port":70000})").status, 422u);
    EXPECT_EQ(app->live().databaseConnections.at(0).maxConnections, 3u);
}

TEST_F(ConnectionRoutes, UnknownIdsAnswerNotFoundAndStoreNothing) {
    create({{"name", "n"}, {"driver", "sqlite"}});
    const std::string id = app->live().databaseConnections.at(0).id;
    std::string upper = id;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values.
    // The result shows that ids are matched with regard to case.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    auto patched = send("PATCH", "/api/db/connections/nope", R"({"password":"x"})");
    EXPECT_EQ(patched.status, 404u);
    EXPECT_EQ(json::parse(patched.body), json({{"error", "connection not found"}}));
    // The connection has to be looked up before its password is stored; otherwise this patch would
    // leave a secret that no record refers to.
    EXPECT_TRUE(store.entries().empty()) << "no secret for an unknown connection";
    EXPECT_EQ(app->client().get("/api/db/connections/" + upper).status, 404u);
    EXPECT_EQ(remove(upper).status, 404u);
    EXPECT_EQ(app->live().databaseConnections.size(), 1u);
}

TEST_F(ConnectionRoutes, DeleteRemovesTheRecordItsPasswordAndUnsharedTunnelSecrets) {
    const std::string id = "gone";
    const std::string keep = "kept";
    auto doc = settings::default_settings();
    // The records are put straight into the document because the create route ignores sshTunnel.
    // Each has its own database and tunnel password, but both name "ssh-shared" as key passphrase,
    // so deleting one must spare that entry.
    for (const auto& name : {id, keep}) {
        settings::DatabaseConnection record;
        record.id = name;
        record.passwordKeychainRef = "db:" + name;
        record.sshTunnel = settings::DatabaseSshTunnel{.host = "j", .user = "u", .remoteHost = "r", .remotePort = 1};
        record.sshTunnel->passwordKeychainRef = "ssh-pw:" + name;
        record.sshTunnel->keyPassphraseKeychainRef = "ssh-shared";
        doc.databaseConnections.push_back(record);
        store.put("db:" + name, "p");
    }
    start(std::move(doc));
    store.put("ssh-pw:" + id, "s1");
    store.put("ssh-pw:" + keep, "s2");
    store.put("ssh-shared", "s3");

    EXPECT_EQ(remove(id).status, 204u);
    auto entries = store.entries();
    EXPECT_FALSE(entries.contains("kestrova/db:" + id));
    EXPECT_FALSE(entries.contains("kestrova/ssh-pw:" + id));
    EXPECT_TRUE(entries.contains("kestrova/ssh-shared")) << "still named by the other connection";
    EXPECT_TRUE(entries.contains("kestrova/db:" + keep));
    EXPECT_TRUE(entries.contains("kestrova/ssh-pw:" + keep));
    ASSERT_EQ(app->saved()->databaseConnections.size(), 1u);
    EXPECT_EQ(app->saved()->databaseConnections[0].id, keep);
    // Deleting again is not treated as a success: the record is gone, so the id is unknown.
    EXPECT_EQ(remove(id).status, 404u);
}

TEST_F(ConnectionRoutes, ParseUrlAnswersFieldsOrTheSchemeError) {
    struct Case {
        std::string url;
        unsigned status;
        json answer;
    };
    // "r%40t" becomes "r@t" only in the answer, so the encoded @ is not mistaken for the one
    // before the host. The comparison is exact, which means that fields the URL does not give must
    // be present as null.
    const std::vector<Case> cases = {
        {"mysql://r%40t:p@h:3306/d",
         200,
         {{"driver", "mysql"},
          {"host", "h"},
          {"port", 3306},
          {"username", "r@t"},
          {"password", "p"},
          {"database", "d"},
          {"sslmode", nullptr},
          {"filePath", nullptr}}},
        {"h/d", 400, {{"error", "missing scheme"}}},
        {"jdbc://h", 400, {{"error", "unsupported scheme: jdbc"}}},
    };
    for (const auto& c : cases) {
        auto res = send("POST", "/api/db/connections/parse-url", json({{"url", c.url}}).dump());
        EXPECT_EQ(res.status, c.status) << c.url;
        EXPECT_EQ(json::parse(res.body), c.answer) << c.url;
    }
    // A body without the url key has the wrong shape and gets 422, unlike the 400 for a URL that
    // cannot be used.
    EXPECT_EQ(send("POST", "/api/db/connections/parse-url", "{}").status, 422u);
}

}  // namespace
}  // namespace kestrova::routes::db
