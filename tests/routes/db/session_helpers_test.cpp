/*
 * Exercises the helpers that turn a DbError into an HTTP answer and find or open the session of a
 * saved connection. The fixture runs a TestApp with secrets in memory and puts the app's settings,
 * secret store and manager into a DbContext, so a connection created over HTTP can be opened by
 * calling the helper directly. A failed opening comes back as a ready HTTP response, whose status
 * and body the tests read. One test follows a stored password through answers, the settings file
 * and the log.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "db/connection.hpp"
#include "db/manager.hpp"
#include "db/secret_store.hpp"
#include "routes/db/data.hpp"
#include "routes/db/memory_secrets.hpp"
#include "settings/app_settings.hpp"
#include "support/db_servers.hpp"
#include "support/fake_credential_store.hpp"
#include "support/io_threads.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace kestrova::routes::db {
namespace {

using kestrova::db::DbError;
using nlohmann::json;

// The application with a secret store in memory; the helpers run on its state.
class SessionHelpers : public testing::Test {
protected:
    SessionHelpers() {
        test::TestAppOptions options;
        app = std::make_unique<test::TestApp>(test::with_memory_secrets(keys.path(), store, std::move(options)));
        ctx.settings = app->state().settings;
        ctx.secrets = app->state().secret_store;
        // Using the app's own manager is what lets a DELETE sent over HTTP close a session that
        // the helper opened here.
        ctx.manager = app->state().db_manager;
    }

    // Returns the parsed answer, from which callers take the "id". A status other than 201 is
    // recorded as a failure but does not stop the test here.
    json create(const json& body) {
        auto res = app->client().send(test::json_request("POST", "/api/db/connections", body.dump()));
        EXPECT_EQ(res.status, 201u) << res.body;
        return json::parse(res.body);
    }
    // Runs the coroutine to its end, so the tests can stay plain functions. The result is either
    // the session or the complete HTTP response that a route would send back.
    std::expected<std::shared_ptr<kestrova::db::DbSession>, http::Response> session(const std::string& id) {
        return test::run_task([&]() { return session_for_connection(ctx, id); });
    }

    // The key folder and the credential store are declared before app, which is built on them, so
    // they are destroyed after it.
    test::TempDir keys;
    test::FakeCredentialStore store;
    std::unique_ptr<test::TestApp> app;
    DbContext ctx;
};

TEST_F(SessionHelpers, ErrorAnswersCarryTheKindsStatusAndTheWholeText) {
    // Each kind has a fixed text, followed by a colon and the detail where it has one: "bad"
    // becomes "invalid input: bad". Comparing the whole object also shows that the answer has no
    // field besides "error".
    const std::vector<std::tuple<DbError, unsigned, std::string>> cases = {
        {DbError::not_implemented(), 501, "not implemented"},
        {DbError::invalid_input("bad"), 400, "invalid input: bad"},
        {DbError::not_found("c9"), 404, "connection not found: c9"},
        {DbError::safe_mode("no"), 403, "safe mode policy: no"},
        {DbError::ssh_tunnel("down"), 500, "ssh tunnel error: down"},
    };
    for (const auto& [error, status, text] : cases) {
        auto answer = db_error_response(error);
        EXPECT_EQ(answer.status, status) << text;
        EXPECT_EQ(json::parse(answer.body_text()), json({{"error", text}}));
    }
}

TEST_F(SessionHelpers, ASavedConnectionOpensOnDemandOnceAndAnUnknownOneIsNotFound) {
    // For an id that was never saved the text is plain "connection not found", without the id that
    // DbError::not_found appends in the test above.
    auto missing = session("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status, 404u);
    EXPECT_EQ(json::parse(missing.error().body_text()), json({{"error", "connection not found"}}));

    auto made = create({{"name", "lite"}, {"driver", "sqlite"}, {"filePath", test::sqlite_database_file().string()}});
    const std::string id = made["id"];
    auto first = session(id);
    ASSERT_TRUE(first) << first.error().body_text();
    auto second = session(id);
    ASSERT_TRUE(second);
    // Comparing the pointers shows that the second call got the session already open and not a new
    // one to the same file.
    EXPECT_EQ(*first, *second);

    // Deleting the connection closes its session.
    auto removed = app->client().send({"DELETE", "/api/db/connections/" + id, {}, std::nullopt});
    EXPECT_EQ(removed.status, 204u);
    EXPECT_EQ(ctx.manager->get_session(id), nullptr);
    // first still keeps the session object alive after the manager has dropped it, but a closed
    // session no longer gives out its handle.
    EXPECT_FALSE(test::run_task([&]() { return (*first)->lock_handle(); }));
}

TEST_F(SessionHelpers, OpeningErrorsKeepTheirKind) {
    // A connection without a file path can be saved; it is refused when opened. The answer keeps
    // the 400 of invalid input and does not become a general 500.
    auto made = create({{"name", "lite"}, {"driver", "sqlite"}});
    auto refused = session(made["id"].get<std::string>());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 400u);
    EXPECT_EQ(json::parse(refused.error().body_text()), json({{"error", "invalid input: sqlite: file_path required"}}));
}

TEST_F(SessionHelpers, AStoredPasswordOpensPostgresWithoutShowingAnywhere) {
    // Capturing starts before the connection is created, so that log lines written while the
    // password is being stored are searched too.
    test::LogCapture logs;
    const auto& pg = test::postgres_server();
    auto made = create({{"name", "pg"},
                        {"driver", "postgres"},
                        {"host", pg.host},
                        {"port", pg.port},
                        {"username", pg.user},
                        {"database", pg.database},
                        {"password", pg.password}});
    EXPECT_EQ(made.dump().find(pg.password), std::string::npos);
    auto opened = session(made["id"].get<std::string>());
    ASSERT_TRUE(opened) << opened.error().body_text();
    auto handle = test::run_task([&]() { return (*opened)->lock_handle(); });
    ASSERT_TRUE(handle);
    // A query on the handle shows that the login with the stored password really reached the
    // server, beyond a session object having been made.
    auto version = test::run_task([&]() { return kestrova::db::server_version(*handle); });
    ASSERT_TRUE(version) << version.error().display();
    EXPECT_TRUE(version->version.starts_with("15."));

    auto listed = app->client().get("/api/db/connections");
    EXPECT_EQ(listed.body.find(pg.password), std::string::npos);
    EXPECT_EQ(test::read_file(app->settings_file()).find(pg.password), std::string::npos);
    for (const auto& line : logs.all()) EXPECT_EQ(line.find(pg.password), std::string::npos) << line;

    // A wrong stored password is the driver's refusal, answered 500.
    auto patched = app->client().send(test::json_request(
        "PATCH", "/api/db/connections/" + made["id"].get<std::string>(), R"({"password":"wrong-password-99"})"));
    ASSERT_EQ(patched.status, 200u) << patched.body;
    const std::string id = made["id"];
    // A session that is still open would be handed back as it is, as the reuse test shows. Closing
    // it makes the next call log in again, now with the wrong password.
    test::run_task([&]() { return ctx.manager->close_session(id, "explicit"); });
    auto refused = session(made["id"].get<std::string>());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 500u);
    // Just the start is compared, because the rest of the text is not fixed by this test. The
    // check after it makes sure that this text does not repeat the password.
    EXPECT_TRUE(json::parse(refused.error().body_text())["error"].get<std::string>().starts_with(
        "driver error: postgres connect: "));
    EXPECT_EQ(refused.error().body_text().find("wrong-password-99"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::routes::db
