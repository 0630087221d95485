/*
 * Gives tests a running application whose secrets are kept in memory, and helpers that save
 * connections through its HTTP route and return their ids. Connections are saved but not
 * explicitly opened here.
 */
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "db/secret_store.hpp"
#include "routes/db/memory_secrets.hpp"
#include "support/db_servers.hpp"
#include "support/fake_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace kestrova::routes::db::test_support {

// The application with a secret store in memory, so saved connections can
// carry the test servers' passwords.
class DbRoutesApp : public testing::Test {
protected:
    DbRoutesApp() {
        test::TestAppOptions options;
        app = std::make_unique<test::TestApp>(test::with_memory_secrets(keys.path(), store, std::move(options)));
    }

    // Saves a connection and answers its id.
    std::string create(const nlohmann::json& body) {
        auto res = app->client().send(test::json_request("POST", "/api/db/connections", body.dump()));
        EXPECT_EQ(res.status, 201u) << res.body;
        // If the answer has no id, the result is an empty string, and the expectation above has
        // already recorded a wrong status.
        return nlohmann::json::parse(res.body).value("id", "");
    }
    std::string create_redis(const nlohmann::json& extra = nlohmann::json::object()) {
        const auto& server = test::redis_server();
        nlohmann::json body = {{"name", "cache"},
                               {"driver", "redis"},
                               {"host", server.host},
                               {"port", server.port},
                               {"password", server.password}};
        // Entries in extra win over the defaults, for example {"safeMode": "off"}.
        body.update(extra);
        return create(body);
    }
    std::string create_sqlite() {
        return create({{"name", "lite"}, {"driver", "sqlite"}, {"filePath", test::sqlite_database_file().string()}});
    }

    // The order matters: members are destroyed in reverse, so the application goes first, while
    // the key directory and the credential store it was built with still exist.
    test::TempDir keys;
    test::FakeCredentialStore store;
    std::unique_ptr<test::TestApp> app;
};

}  // namespace kestrova::routes::db::test_support
