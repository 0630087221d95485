#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>

#include "db/manager.hpp"
#include "settings/app_settings.hpp"
#include "support/db_fake_mongo.hpp"
#include "support/eventually.hpp"
#include "support/io_threads.hpp"
#include "support/process_probe.hpp"
#include "support/test_app.hpp"

namespace kestrova::routes::db {
namespace {

using nlohmann::json;
using FindReply = test::FakeMongoServer::FindReply;

// The saved MongoDB connection "docs" to the fake server's `database`.
settings::DatabaseConnection docs_connection(const test::FakeMongoServer& mongo, std::string database) {
    settings::DatabaseConnection docs;
    docs.id = "docs";
    docs.name = "docs";
    docs.driver = settings::DbDriver::mongo;
    docs.host = "127.0.0.1";
    docs.port = mongo.port();
    docs.database = std::move(database);
    return docs;
}

// A MongoDB server whose answers would crash the driver: the query fails, the
// server keeps answering, and the next query is served by a new client process.
TEST(MongoClientProcess, AServersHostileAnswerFailsTheQueryAndTheServerGoesOn) {
    const auto plain_faults = test::driver_faults_end_the_process();
    test::FakeMongoServer mongo;
    mongo.put("shop", "users", {R"({"name": "ada"})"});
    test::TestAppOptions options;
    options.document.databaseConnections = {docs_connection(mongo, "shop")};
    test::TestApp app(std::move(options));
    auto client = app.client();
    auto opened = client.send({"POST", "/api/db/connections/docs/open", {}, std::nullopt});
    ASSERT_EQ(opened.status, 200u) << opened.body;
    auto query = [&] {
        return client.send(
            test::json_request("POST", "/api/db/connections/docs/query", json{{"sql", "db.users.find()"}}.dump()));
    };

    for (auto hostile : {FindReply::overlong_document, FindReply::op_reply}) {
        SCOPED_TRACE(static_cast<int>(hostile));
        mongo.answer_find_with(hostile);
        auto failed = query();
        EXPECT_EQ(failed.status, 500u);
        EXPECT_EQ(json::parse(failed.body)["error"],
                  "driver error: mongo find: the MongoDB client process ended (signal 11: Segmentation fault)");

        EXPECT_EQ(client.get("/health").status, 200u);

        mongo.answer_find_with(FindReply::documents);
        auto answered = query();
        ASSERT_EQ(answered.status, 200u) << answered.body;
        EXPECT_EQ(json::parse(answered.body)["resultSets"][0]["rows"], json::parse(R"([["ada"]])"));
    }
}

using Clock = std::chrono::steady_clock;

// The application with one saved MongoDB connection "docs" (database "kdb"),
// whose manager never gives up waiting for a statement's handle lock and
// reads the time from `now`.
std::unique_ptr<test::TestApp> app_of(const test::FakeMongoServer& mongo,
                                      std::shared_ptr<std::atomic<Clock::time_point>> now) {
    test::TestAppOptions options;
    options.document.databaseConnections = {docs_connection(mongo, "kdb")};
    options.prepare = [now](AppState& state) {
        auto manager = kestrova::db::default_manager_options(state.secret_store);
        manager.close_wait = std::chrono::hours(24);
        manager.now = [now] { return now->load(); };
        state.db_manager = std::make_shared<kestrova::db::DbManager>(std::move(manager));
    };
    return std::make_unique<test::TestApp>(std::move(options));
}

// Everything that closes a session without waiting for its statement.
enum class Closer { session_route, connection_route, shutdown };

void close_session_by(Closer closer, test::TestApp& app, std::atomic<Clock::time_point>& now) {
    auto& manager = *app.state().db_manager;
    switch (closer) {
    case Closer::session_route: {
        const test::HttpRequest close{"DELETE", "/api/db/connections/docs/sessions/docs", {}, std::nullopt};
        EXPECT_EQ(app.client().send(close).status, 204u);
        return;
    }
    case Closer::connection_route: {
        const test::HttpRequest remove{"DELETE", "/api/db/connections/docs", {}, std::nullopt};
        EXPECT_EQ(app.client().send(remove).status, 204u);
        return;
    }
    case Closer::shutdown: test::run_task([&manager] { return manager.close_all("shutdown"); }); return;
    }
}

// A MongoDB session whose server never answers a find: whoever closes it (the
// idle sweep aside, which lets a statement finish), the close ends its client process at once, without waiting for the
// handle lock. The call in the find fails after its operation's lead (a page's find has none) with the session closed;
// the call queued behind it for the handle lock finds the session closed.
TEST(MongoClientProcess, ClosingASessionEndsItsProcessUnderAHangingCallAtOnce) {
    test::FakeMongoServer mongo;
    mongo.put("kdb", "c", {R"({"n": 1})"});
    mongo.answer_find_with(FindReply::silent);
    struct Call {
        std::string name;
        test::HttpRequest request;
        unsigned hanging_status;
        std::string hanging_error;
        unsigned queued_status;
        std::string queued_error;
    };
    const std::vector<Call> calls = {
        {"a query", test::json_request("POST", "/api/db/connections/docs/query", R"j({"sql":"db.c.find({})"})j"), 500,
         "driver error: mongo find: the session was closed", 409, "connection closed"},
        {"a table page",
         {"GET", "/api/db/connections/docs/tables/kdb.c/data", {}, std::nullopt},
         500,
         "driver error: the session was closed",
         500,
         "driver error: connection already closed"},
    };
    auto now = std::make_shared<std::atomic<Clock::time_point>>(Clock::now());
    for (auto closer : {Closer::session_route, Closer::connection_route, Closer::shutdown}) {
        for (std::size_t first = 0; first < calls.size(); ++first) {
            const Call& hanging = calls[first];
            const Call& queued = calls[1 - first];
            SCOPED_TRACE("closer " + std::to_string(static_cast<int>(closer)) + ", " + hanging.name + " in its find");
            auto app = app_of(mongo, now);
            ASSERT_EQ(app->client().send({"POST", "/api/db/connections/docs/open", {}, std::nullopt}).status, 200u);
            const auto session = app->state().db_manager->get_session("docs");
            auto send = [port = app->port()](const test::HttpRequest& request) {
                return std::async(std::launch::async, [port, request] { return test::HttpClient(port).send(request); });
            };
            const auto finds = std::ranges::count(mongo.commands(), std::string("find"));
            auto in_find = send(hanging.request);
            ASSERT_TRUE(test::eventually(
                [&] { return std::ranges::count(mongo.commands(), std::string("find")) == finds + 1; }));
            // The second call marks the session used, then waits for the handle.
            now->store(now->load() + std::chrono::seconds(1));
            auto behind = send(queued.request);
            ASSERT_TRUE(test::eventually([&] { return session->last_used() == now->load(); }));
            const auto processes = test::children_running("kestrova-mongo-host");
            ASSERT_EQ(processes.size(), 1u);

            close_session_by(closer, *app, *now);
            EXPECT_TRUE(test::process_gone(processes.front()));
            EXPECT_TRUE(test::children_running("kestrova-mongo-host").empty());
            // Only a hang reaches the bound.
            ASSERT_EQ(in_find.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            const auto hung = in_find.get();
            EXPECT_EQ(hung.status, hanging.hanging_status);
            EXPECT_EQ(json::parse(hung.body)["error"], hanging.hanging_error);
            ASSERT_EQ(behind.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            const auto waited = behind.get();
            EXPECT_EQ(waited.status, queued.queued_status);
            EXPECT_EQ(json::parse(waited.body)["error"], queued.queued_error);
            EXPECT_EQ(app->state().db_manager->session_count(), 0u);
        }
    }
}

}  // namespace
}  // namespace kestrova::routes::db
