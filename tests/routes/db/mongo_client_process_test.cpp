#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/app_settings.hpp"
#include "support/db_fake_mongo.hpp"
#include "support/test_app.hpp"

namespace kestrova::routes::db {
namespace {

using nlohmann::json;
using FindReply = test::FakeMongoServer::FindReply;

// A MongoDB server whose answers would crash the driver: the query fails, the
// server keeps answering, and the next query is served by a new client process.
TEST(MongoClientProcess, AServersHostileAnswerFailsTheQueryAndTheServerGoesOn) {
    const auto plain_faults = test::driver_faults_end_the_process();
    test::FakeMongoServer mongo;
    mongo.put("shop", "users", {R"({"name": "ada"})"});
    test::TestAppOptions options;
    settings::DatabaseConnection docs;
    docs.id = "docs";
    docs.name = "docs";
    docs.driver = settings::DbDriver::mongo;
    docs.host = "127.0.0.1";
    docs.port = mongo.port();
    docs.database = "shop";
    options.document.databaseConnections = {docs};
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

}  // namespace
}  // namespace kestrova::routes::db
