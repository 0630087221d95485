/*
 * Exercises the HTTP routes that report a database's schema, give a table's definition text and
 * keep diagram layouts. The fixture writes a small SQLite file, starts a fake MongoDB server and
 * hands both to a TestApp as saved connections, and the tests then go through the app's HTTP
 * client. Bodies are often compared as raw text, which fixes key order and number format along
 * with the values. The layout tests also look at the settings document that the app saved. The
 * last test leaves the client out and runs the handler as a coroutine on its own io_context,
 * because it must control when a session is held, closed and released.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_state.hpp"
#include "db/manager.hpp"
#include "routes/db/data.hpp"
#include "routes/db/schema_routes.hpp"
#include "settings/app_settings.hpp"
#include "support/db_fake_mongo.hpp"
#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace kestrova::routes::db {
namespace {

using nlohmann::json;
using test::json_request;

// The id doubles as the name, so a test puts the same word in the URL. Driver-specific fields such
// as filePath, host and port are left for the caller to fill in.
settings::DatabaseConnection saved(std::string id, settings::DbDriver driver) {
    settings::DatabaseConnection record;
    record.id = std::move(id);
    record.name = record.id;
    record.driver = driver;
    return record;
}

// A SQLite file and a fake MongoDB server saved as connections "lite" and "docs".
class SchemaRoutes : public testing::Test {
protected:
    SchemaRoutes() {
        const auto file = folder.path() / "small.db";
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        // The names are picked for sorting and escaping. "Zeta" comes before "alpha" by byte value
        // (Z is 0x5A, a is 0x61), the second column's name holds a double quote and a backslash,
        // and its default holds a real newline. Column x has no declared type, which the schema
        // reports as an empty dataType.
        sqlite3_exec(db,
                     "CREATE TABLE alpha (x);"
                     "CREATE TABLE \"Zeta\" (id INTEGER PRIMARY KEY, \"q\"\"uote\\back\" TEXT DEFAULT 'a\nb');"
                     "CREATE INDEX zeta_q ON \"Zeta\" (\"q\"\"uote\\back\");",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
        mongo.put("shop", "orders", {R"({"_id": 1})"});

        test::TestAppOptions options;
        auto lite = saved("lite", settings::DbDriver::sqlite);
        lite.filePath = file.string();
        auto docs = saved("docs", settings::DbDriver::mongo);
        docs.host = "127.0.0.1";
        docs.port = mongo.port();
        options.document.databaseConnections = {lite, docs};
        app = std::make_unique<test::TestApp>(std::move(options));
    }

    test::HttpResponse get(const std::string& target) { return app->client().get(target); }
    test::HttpResponse send(const std::string& method, const std::string& target, const std::string& body) {
        return app->client().send(json_request(method, target, body));
    }

    // The folder and the fake server are declared before app, so they are destroyed after it and
    // outlive the application that reads from them.
    test::TempDir folder;
    test::FakeMongoServer mongo;
    std::unique_ptr<test::TestApp> app;
};

TEST_F(SchemaRoutes, TheSchemaIsOneCompactDocumentInByteOrder) {
    auto res = get("/api/db/connections/lite/schema");
    ASSERT_EQ(res.status, 200u) << res.body;
    // The three columns of this database end with the same five null fields, so the tail is
    // written once and pasted into each.
    const std::string column_tail =
        R"("characterMaxLength":null,"enumValues":null,"checkExpr":null,"foreignKey":null,"comment":null})";
    const std::string table_tail = R"("checkConstraints":[],"triggers":[],"comment":null})";
    // In the raw literals a backslash is part of the expected bytes: the newline in the default
    // must arrive as the two characters \n, and the quote in the column name as \". The id column
    // is expected to be nullable although it is the primary key, since its declaration has no NOT
    // NULL.
    const std::string expected =
        R"({"schemas":{"main":{"tables":{"Zeta":{"columns":[)"
        R"({"name":"id","dataType":"INTEGER","nullable":true,"defaultValue":null,"isPk":true,"ordinal":0,)" +
        column_tail + R"(,{"name":"q\"uote\\back","dataType":"TEXT","nullable":true,"defaultValue":"'a\nb'",)" +
        R"("isPk":false,"ordinal":1,)" + column_tail + R"(],"primaryKeys":["id"],"foreignKeys":[],"indexes":[)" +
        R"({"name":"zeta_q","columns":["q\"uote\\back"],"unique":false,"algorithm":null,"condition":null,)" +
        R"("includeColumns":[],"comment":null}],)" + table_tail +
        R"(,"alpha":{"columns":[{"name":"x","dataType":"","nullable":true,"defaultValue":null,"isPk":false,)" +
        R"("ordinal":0,)" + column_tail + R"(],"primaryKeys":[],"foreignKeys":[],"indexes":[],)" + table_tail +
        R"(},"views":{},"functions":{}}}})";
    // The raw text has to be compared, because nlohmann::json sorts object keys while parsing and
    // would hide a wrong order or stray whitespace.
    EXPECT_EQ(res.body, expected);
    EXPECT_EQ(res.header("content-type"), "application/json");

    auto docs = json::parse(get("/api/db/connections/docs/schema").body);
    // For MongoDB the database takes the place of a schema, the collection that of a table, and
    // _id is reported as the primary key.
    EXPECT_EQ(docs["schemas"]["shop"]["tables"]["orders"]["primaryKeys"], json({"_id"}));
}

TEST_F(SchemaRoutes, DefinitionTextsAndRefusals) {
    struct Case {
        std::string target;
        unsigned status;
        std::string body;
    };
    // A table that does not exist is no refusal: the answer is 200 with an empty text. The
    // refusals are a connection whose driver has no DDL (400) and an id that no saved connection
    // has (404).
    const Case cases[] = {
        {"/api/db/connections/lite/tables/alpha/ddl", 200,
         R"({"sql":"-- Table Definition\nCREATE TABLE alpha (x);\n"})"},
        {"/api/db/connections/lite/tables/nothing/ddl", 200, R"({"sql":""})"},
        {"/api/db/connections/docs/tables/shop.orders/ddl", 400,
         R"({"error":"invalid input: DDL is only supported on SQL drivers"})"},
        {"/api/db/connections/ghost/tables/alpha/ddl", 404, R"({"error":"connection not found"})"},
        {"/api/db/connections/ghost/schema", 404, R"({"error":"connection not found"})"},
    };
    for (const auto& c : cases) {
        auto res = get(c.target);
        EXPECT_EQ(res.status, c.status) << c.target;
        EXPECT_EQ(res.body, c.body) << c.target;
    }
}

// A layout is stored under the connection id and the database name joined by "::", so c1 with shop
// becomes "c1::shop", and c9 without a database becomes "c9::". The id need not belong to a saved
// connection.
TEST_F(SchemaRoutes, DiagramLayoutsAreStoredPerConnectionAndDatabase) {
    // Nothing stored yet; any id, saved or not.
    EXPECT_EQ(get("/api/db/connections/anything/er-layout?db=x").body, "[]");

    // A position may be an object, whose unknown fields are ignored, or an array of id, x and y.
    // The id "a" comes twice and both entries are counted, hence 3.
    auto first = send("PATCH", "/api/db/connections/c1/er-layout",
                      R"({"dbName":"shop","positions":[{"id":"a","x":12,"y":7},{"id":"b","x":0.5,"y":-1,"extra":1},)"
                      R"(["a",1e300,2.25]]})");
    ASSERT_EQ(first.status, 200u) << first.body;
    EXPECT_EQ(first.body, R"({"ok":true,"key":"c1::shop","count":3})");
    // A second PATCH replaces the stored list and does not merge into it: the count falls from 3
    // to 2, and the order z, a is kept as sent.
    auto replaced = send("PATCH", "/api/db/connections/c1/er-layout",
                         R"({"dbName":"shop","positions":[{"id":"z","x":1,"y":2},{"id":"a","x":12,"y":7}]})");
    EXPECT_EQ(replaced.body, R"({"ok":true,"key":"c1::shop","count":2})");
    // The body as a whole may also be an array, the database name first and the positions second.
    // This stores a layout under the empty name.
    send("PATCH", "/api/db/connections/c1/er-layout", R"(["",[{"id":"root","x":0,"y":0}]])");

    // Coordinates are kept as floating-point numbers, so the 1 sent above is read back as 1.0.
    const std::string shop = R"([{"id":"z","x":1.0,"y":2.0},{"id":"a","x":12.0,"y":7.0}])";
    const std::string root = R"([{"id":"root","x":0.0,"y":0.0}])";
    // A query without a recognised name falls back to the empty database. The root layout makes
    // that visible, since without it such a read would give "[]" just like a missing layout.
    const std::pair<std::string, std::string> reads[] = {
        {"?db=shop", shop},
        {"?dbName=shop", shop},
        {"?db=&dbName=shop", root},   // an empty db wins over dbName
        {"?db=other&db=shop", shop},  // the last value of a repeated name
        {"?DB=shop", root},           // names compare with case
        {"", root},
    };
    for (const auto& [query, body] : reads) {
        auto res = get("/api/db/connections/c1/er-layout" + query);
        EXPECT_EQ(res.status, 200u) << query;
        EXPECT_EQ(res.body, body) << query;
    }
    ASSERT_TRUE(app->saved());
    // The two entries are shop and the empty name. The read of "anything" at the start of the test
    // stored nothing.
    EXPECT_EQ(app->saved()->databaseErLayouts.size(), 2u);

    // DELETE takes the entry out instead of leaving an empty list, so the number of stored layouts
    // drops from 2 to 1. Deleting a layout that was never stored gives the same kind of answer.
    auto removed = app->client().send({"DELETE", "/api/db/connections/c1/er-layout?dbName=shop", {}, std::nullopt});
    EXPECT_EQ(removed.body, R"({"ok":true,"key":"c1::shop","count":0})");
    EXPECT_EQ(get("/api/db/connections/c1/er-layout?db=shop").body, "[]");
    auto never = app->client().send({"DELETE", "/api/db/connections/c9/er-layout", {}, std::nullopt});
    EXPECT_EQ(never.body, R"({"ok":true,"key":"c9::","count":0})");
    EXPECT_EQ(app->saved()->databaseErLayouts.size(), 1u);
}

TEST_F(SchemaRoutes, ALayoutBodyThatDoesNotFitChangesNothing) {
    // An empty list still makes an entry, unlike a DELETE, so the end of the test can expect
    // exactly one entry with nothing in it.
    send("PATCH", "/api/db/connections/c1/er-layout", R"({"dbName":"d","positions":[]})");
    // JSON that parses but has the wrong shape answers 422: a coordinate missing or null, a
    // repeated key, an array with two elements. Text that breaks off before the JSON ends answers
    // 400.
    const std::pair<std::string, unsigned> bodies[] = {
        {R"({"dbName":"d","positions":[{"id":"a","x":1}]})", 422u},
        {R"({"dbName":"d","positions":[{"id":"a","x":1,"y":null}]})", 422u},
        {R"({"dbName":"d","dbName":"e","positions":[]})", 422u},
        {R"({"dbName":"d","positions":[["a",1]]})", 422u},
        {R"({"dbName":"d")", 400u},
    };
    for (const auto& [body, status] : bodies)
        EXPECT_EQ(send("PATCH", "/api/db/connections/c1/er-layout", body).status, status) << body;
    EXPECT_EQ(get("/api/db/connections/c1/er-layout?db=d").body, "[]");
    const auto stored = app->saved()->databaseErLayouts;
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored.begin()->second.empty());
}

TEST_F(SchemaRoutes, ASessionClosedWhileTheRouteWaitsForItsHandleAnswersAlreadyClosed) {
    auto options = kestrova::db::default_manager_options(app->state().secret_store);
    // The session is closed below while this test still holds its handle, so waiting for the
    // release cannot succeed. One millisecond keeps that wait short.
    options.close_wait = std::chrono::milliseconds(1);
    // A separate manager carries the changed option, while the app's settings and secrets still
    // let the id "lite" be found.
    const DbContext ctx{app->state().settings,
                        app->state().secret_store,
                        std::make_shared<kestrova::db::DbManager>(std::move(options)),
                        {}};
    boost::asio::io_context io;
    std::future<http::Response> answer;
    auto scenario = [&]() -> Task<void> {
        auto session = co_await session_for_connection(ctx, "lite");
        EXPECT_TRUE(session);
        auto held = co_await (*session)->lock_handle();
        // Read after the handle was taken, so that a later change of the value comes from the
        // route and not from this coroutine's own use.
        const auto opened = (*session)->last_used();
        answer = test::spawn_future(io.get_executor(), [&ctx]() -> Task<http::Response> {
            auto req = http::Request::make("GET", "/api/db/connections/lite/schema");
            // No router runs here, so the path parameter that it would take from the URL is set by
            // hand.
            req.params = {{"id", "lite"}};
            co_return co_await get_schema(ctx, req);
        });
        // The route marks the session used, then queues for the handle.
        while ((*session)->last_used() == opened) co_await boost::asio::post(io, boost::asio::use_awaitable);
        // The close has to come before the release. If the handle were given up first, the queued
        // route could take it and answer with the schema.
        co_await ctx.manager->close_session("lite", "explicit");
        held = {};
    };
    auto done = test::spawn_future(io.get_executor(), scenario);
    io.run();
    // answer has no shared state until scenario assigns it, so scenario's own result is collected
    // first. Had it failed earlier, that failure would show here and not as a read of an empty
    // future.
    done.get();
    auto res = answer.get();
    EXPECT_EQ(res.status, 500u);
    EXPECT_EQ(res.body_text(), R"({"error":"driver error: connection already closed"})");
}

}  // namespace
}  // namespace kestrova::routes::db
