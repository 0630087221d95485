/*
 * Starts the application on a temporary directory with a fake credential store, and offers helpers
 * that save connections and post edits to it. The two connection helpers complete the JSON for
 * their driver and hand it to create, whose returned id then goes into edit; edit builds the path
 * and leaves the sending to post. The app is declared after the directory and the store it was
 * given, so it is destroyed before them.
 */
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "db/secret_store.hpp"
#include "routes/db/memory_secrets.hpp"
#include "support/db_servers.hpp"
#include "support/fake_credential_store.hpp"
#include "support/test_app.hpp"

// The application with a secret store in memory, for the edit and aggregate
// routes; connections are saved through the connection routes.
namespace kestrova::test {

class EditRouteApp : public testing::Test {
protected:
    using json = nlohmann::json;

    explicit EditRouteApp(settings::AppSettings document = settings::default_settings()) {
        TestAppOptions options;
        options.document = std::move(document);
        app = std::make_unique<TestApp>(with_memory_secrets(keys.path(), store, std::move(options)));
    }

    std::string create(json body) {
        if (!body.contains("name")) body["name"] = "edited";
        auto res = app->client().send(json_request("POST", "/api/db/connections", body.dump()));
        EXPECT_EQ(res.status, 201u) << res.body;
        return json::parse(res.body).value("id", "");
    }

    // An SQLite file of the test's own holding `statements`, saved as a connection.
    std::string sqlite_connection(const std::vector<std::string>& statements, json extra = json::object()) {
        // The counter gives each call its own file, so one test can hold several databases side by
        // side.
        const auto file = keys.path() / ("edit" + std::to_string(files++) + ".sqlite");
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        for (const auto& sql : statements)
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        // Closed before the connection is saved, so the application meets a finished file.
        sqlite3_close(db);
        extra["driver"] = "sqlite";
        extra["filePath"] = file.string();
        return create(extra);
    }

    std::string server_connection(const std::string& driver, const DbServer& server, json extra = json::object()) {
        extra["driver"] = driver;
        extra["host"] = server.host;
        extra["port"] = server.port;
        extra["username"] = server.user;
        extra["password"] = server.password;
        extra["database"] = server.database;
        return create(extra);
    }

    struct Answer {
        unsigned status = 0;
        json body;
        std::string text;
    };
    // Passing nullopt sends the request without the content-type header that this helper otherwise
    // adds.
    Answer post(const std::string& target, const std::string& body,
                std::optional<std::string> content_type = "application/json") {
        HttpRequest req{"POST", target, {}, body};
        if (content_type) req.headers.emplace_back("content-type", *content_type);
        auto res = app->client().send(req);
        // The third argument turns off exceptions: a body that isn't JSON becomes a discarded
        // value, and text still holds it as received.
        return {res.status, json::parse(res.body, nullptr, false), res.body};
    }
    Answer edit(const std::string& id, const std::string& table, const json& body, const std::string& query = "") {
        return post("/api/db/connections/" + id + "/tables/" + table + "/edit" + query, body.dump());
    }

    TempDir keys;
    FakeCredentialStore store;
    std::unique_ptr<TestApp> app;
    int files = 0;
};

}  // namespace kestrova::test
