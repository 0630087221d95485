/*
 * Puts the database routes behind a test server, with a context the test may alter first. The
 * constructor fills the context from the application's state; a test changes ctx if it needs to,
 * calls serve(), and only then uses post, create or open, which go through the client that serve()
 * makes. History lines travel from the routes through the append_history callback into a vector
 * that callback and test reach under one mutex.
 */
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

#include "app/app_state.hpp"
#include "db/query/running_queries.hpp"
#include "db/secret_store.hpp"
#include "http/router.hpp"
#include "routes/db/memory_secrets.hpp"
#include "routes/db/register.hpp"
#include "support/db_servers.hpp"
#include "support/fake_credential_store.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "support/test_server.hpp"

namespace kestrova::routes::db {

// The application's state (settings, secret store, sessions) under the
// database routes of a context the test shapes: limits, the test time-out and
// a history that keeps its lines in memory.
class DbRoutes : public testing::Test {
protected:
    DbRoutes() {
        test::TestAppOptions options;
        app = std::make_unique<test::TestApp>(test::with_memory_secrets(keys.path(), store, std::move(options)));
        ctx = std::make_shared<DbContext>();
        ctx->settings = app->state().settings;
        ctx->secrets = app->state().secret_store;
        ctx->manager = app->state().db_manager;
        // Eviction completes at once without touching the connections it is given.
        ctx->evict_tunnels = [](std::vector<settings::DatabaseConnection>) -> Task<void> { co_return; };
        ctx->running_queries = std::make_shared<kestrova::db::query::RunningQueryRegistry>();
        ctx->append_history = [this](std::string id, std::string line) -> Task<void> {
            std::lock_guard lock(history_mutex);
            history.emplace_back(std::move(id), std::move(line));
            co_return;
        };
    }
    // Client and server go before the members are destroyed. The history and its mutex are
    // declared after the server, so by default they would be destroyed first, while a request
    // could still call append_history through the captured this.
    ~DbRoutes() override {
        client.reset();
        server.reset();
    }

    // Serves the routes of the context as it stands now.
    void serve() {
        http::Router router;
        add_db_routes(router, ctx);
        server = std::make_unique<test::TestServer>(std::move(router).handler());
        // The port is known only once the server exists, so the client comes second.
        client = std::make_unique<test::HttpClient>(server->port());
    }

    test::HttpResponse post(const std::string& target, const nlohmann::json& body) {
        return client->send(test::json_request("POST", target, body.dump()));
    }
    // The status check doesn't stop the helper; if the answer has no text id, the parse or the get
    // throws and ends the test.
    std::string create(const nlohmann::json& body) {
        auto res = post("/api/db/connections", body);
        EXPECT_EQ(res.status, 201u) << res.body;
        return nlohmann::json::parse(res.body)["id"].get<std::string>();
    }
    static nlohmann::json server_connection(const std::string& driver, const test::DbServer& server) {
        return {{"name", driver},
                {"driver", driver},
                {"host", server.host},
                {"port", server.port},
                {"username", server.user},
                {"database", server.database},
                {"password", server.password}};
    }
    std::string open(const std::string& id) {
        auto res = client->send({"POST", "/api/db/connections/" + id + "/open", {}, std::nullopt});
        EXPECT_EQ(res.status, 200u) << res.body;
        return id;
    }
    // Hands out a copy made under the lock, so the test can go through it while requests still
    // append.
    std::vector<std::pair<std::string, std::string>> history_lines() {
        std::lock_guard lock(history_mutex);
        return history;
    }

    test::TempDir keys;
    test::FakeCredentialStore store;
    std::unique_ptr<test::TestApp> app;
    std::shared_ptr<DbContext> ctx;
    std::unique_ptr<test::TestServer> server;
    std::unique_ptr<test::HttpClient> client;
    std::mutex history_mutex;
    std::vector<std::pair<std::string, std::string>> history;  // guarded by history_mutex
};

}  // namespace kestrova::routes::db
