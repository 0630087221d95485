/*
 * Runs mongo shell text through run_mongo against a fake server on the loopback address, and
 * checks the result sets, the commands that were sent and the errors. In the fixture tests,
 * documents are loaded with put, run blocks until the coroutine has finished, and the test then
 * reads the results or the server's command log. The cancel test stands outside the fixture, with
 * threads of its own, because it has to act while a command is still running.
 */
#include <algorithm>
#include <chrono>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/driver/mongo.hpp"
#include "db/query/mongo.hpp"
#include "support/db_fake_mongo.hpp"
#include "support/eventually.hpp"
#include "support/io_threads.hpp"

namespace kestrova::db::query::mongo {
namespace {

using Json = nlohmann::ordered_json;
using Results = std::expected<std::vector<ResultSet>, DbError>;

// Rows are compared as JSON text, so 1 and 1.0 differ and the order of rows and keys counts.
std::string rows_of(const ResultSet& result) { return Json(result.rows).dump(); }

std::shared_ptr<driver::MongoClient> client_of(const test::FakeMongoServer& server) {
    settings::DatabaseConnection record;
    record.id = "m";
    record.driver = settings::DbDriver::mongo;
    record.host = "127.0.0.1";
    record.port = server.port();
    auto handle = test::run_task([&]() { return connect(record, std::nullopt, std::nullopt); });
    EXPECT_TRUE(handle) << handle.error().display();
    // The handle is a variant over drivers; std::get throws if connect answered with another
    // driver's client.
    return std::get<std::shared_ptr<driver::MongoClient>>(*handle);
}

// A MongoDB client on the fake server, and the engine run on it.
class MongoRun : public testing::Test {
protected:
    MongoRun() : client(client_of(server)) {}

    Results run(const std::string& text, std::optional<std::string> database = "shop") {
        // The token made here is never cancelled, so these runs end only by finishing or failing.
        return test::run_task([&]() { return run_mongo(client, database, text, util::CancellationToken()); });
    }

    // Must stay declared before client. Members are built in this order and client_of needs the
    // server's port, while teardown goes the other way and drops the fixture's client first.
    test::FakeMongoServer server;
    std::shared_ptr<driver::MongoClient> client;
};

TEST_F(MongoRun, ShowDatabasesThenFindAnswersTwoResultSets) {
    server.put("shop", "users",
               {R"({"_id": {"$oid": "65f0a1b2c3d4e5f601234567"}, "a": 1, "b": "x"})",
                R"({"b": "y", "c": {"$date": "2024-05-01T12:30:00.5Z"}})"});
    auto results = run("show dbs; db.users.find({})");
    ASSERT_TRUE(results) << results.error().display();
    ASSERT_EQ(results->size(), 2u);
    const auto& dbs = (*results)[0];
    EXPECT_EQ(dbs.columns, (std::vector<std::string>{"name", "sizeOnDisk", "empty"}));
    EXPECT_EQ(rows_of(dbs), R"([["shop",8192,false]])");
    const auto& found = (*results)[1];
    EXPECT_EQ(found.columns, (std::vector<std::string>{"_id", "a", "b", "c"}));
    // The second document has no _id or a, and the first no c; those cells are null. The object id
    // and the date come back as plain text.
    EXPECT_EQ(rows_of(found), R"([["65f0a1b2c3d4e5f601234567",1,"x",null],[null,null,"y","2024-05-01T12:30:00.5Z"]])");
    EXPECT_EQ(found.rowCount, 2u);
    EXPECT_FALSE(found.rowsAffected);
}

TEST_F(MongoRun, EachStatementFormAnswersItsResultSet) {
    server.put("shop", "users",
               {R"({"_id": {"$oid": "65f0a1b2c3d4e5f601234567"}, "city": "Oslo", "n": 1})",
                R"({"city": "Rome", "n": 2})", R"({"city": "Oslo", "n": 3})"});
    server.put("shop", "orders", {R"({"x": 1})"});
    struct Case {
        std::string statement;
        std::vector<std::string> columns;
        std::string rows;
    };
    // The findOne case expects n in spite of its projection on city, so it covers the two-argument
    // form and not the filtering of fields. A findOne without a match still has the column value,
    // but no rows. The ping answers are doubles, hence 1.0 and not 1.
    const std::vector<Case> cases = {
        {R"(db.users.findOne({"_id": {"$oid": "65f0a1b2c3d4e5f601234567"}}, {"city": 1}))",
         {"_id", "city", "n"},
         R"([["65f0a1b2c3d4e5f601234567","Oslo",1]])"},
        {R"(db.users.findOne({"city": "Paris"}))", {"value"}, "[]"},
        {R"(db.users.countDocuments({"city": "Oslo"}))", {"count"}, "[[2]]"},
        {R"(db.users.count({"city": "Nowhere"}))", {"count"}, "[[0]]"},
        {"db.users.estimatedDocumentCount()", {"count"}, "[[3]]"},
        {R"(db.users.distinct("city"))", {"value"}, R"([["Oslo"],["Rome"]])"},
        {R"(db.users.distinct("n", {"city": "Oslo"}))", {"value"}, "[[1],[3]]"},
        {R"(db.users.aggregate([{"$match": {"city": "Oslo"}}, {"$skip": 1}]))", {"city", "n"}, R"([["Oslo",3]])"},
        {"db.getCollectionNames()", {"name"}, R"([["orders"],["users"]])"},
        {"show collections", {"name"}, R"([["orders"],["users"]])"},
        {R"({"ping": 1})", {"ok"}, "[[1.0]]"},
        {R"(db.runCommand({"ping": 1}))", {"ok"}, "[[1.0]]"},
    };
    for (const auto& c : cases) {
        auto results = run(c.statement);
        ASSERT_TRUE(results) << c.statement << " -> " << results.error().display();
        ASSERT_EQ(results->size(), 1u) << c.statement;
        EXPECT_EQ(results->front().columns, c.columns) << c.statement;
        EXPECT_EQ(rows_of(results->front()), c.rows) << c.statement;
        EXPECT_EQ(results->front().rowCount, results->front().rows.size()) << c.statement;
    }
}

TEST_F(MongoRun, ShellIntegersReachTheServerAs64BitIntegers) {
    struct Case {
        std::string statement;
        std::string sent;  // found in the command the server received
    };
    // A bare integer goes out as 64-bit, whether in a find filter or inside runCommand, while an
    // explicit $numberInt stays 32-bit. The expected pieces match the server's rendering character
    // by character, spaces included.
    const std::vector<Case> cases = {
        {R"(db.users.find({"n": 1}))", R"("filter" : { "n" : { "$numberLong" : "1" } })"},
        {R"(db.users.find({"n": {"$numberInt": "1"}}))", R"("filter" : { "n" : { "$numberInt" : "1" } })"},
        {R"(db.runCommand({"count": "users", "query": {"n": -2}}))", R"("query" : { "n" : { "$numberLong" : "-2" } })"},
    };
    for (const auto& c : cases) {
        // The command log keeps growing from case to case, so the search starts at the entries
        // added after this point.
        const std::size_t before = server.command_documents().size();
        auto results = run(c.statement);
        ASSERT_TRUE(results) << c.statement << " -> " << results.error().display();
        const auto sent = server.command_documents();
        EXPECT_TRUE(std::any_of(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end(),
                                [&](const std::string& command) {
            return command.find(c.sent) != std::string::npos;
        })) << c.statement;
    }
}

TEST_F(MongoRun, FindAndAggregateStopAtAThousandDocuments) {
    std::vector<std::string> many;
    for (int i = 0; i < 1500; ++i) many.push_back(R"({"i": )" + std::to_string(i) + "}");
    server.put("shop", "big", many);
    // Neither statement sets a limit, and 1,500 documents are stored, so the stop at 1,000 comes
    // from the engine. The documents count from 0, which makes 999 the last value.
    auto results = run("db.big.find(); db.big.aggregate([])");
    ASSERT_TRUE(results) << results.error().display();
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ((*results)[0].rowCount, 1000u);
    EXPECT_EQ((*results)[0].rows.back().front(), 999);
    EXPECT_EQ((*results)[1].rowCount, 1000u);
}

TEST_F(MongoRun, WorksInTestWithoutADatabaseName) {
    server.put("test", "things", {R"({"k": "v"})"});
    // Overrides the fixture's default of shop; the documents sit in test, the database the mongo
    // shell itself starts in.
    for (std::optional<std::string> database : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto results = run("db.things.find()", database);
        ASSERT_TRUE(results) << results.error().display();
        EXPECT_EQ(rows_of(results->front()), R"([["v"]])");
    }
}

TEST_F(MongoRun, AFailingStatementEndsTheTextAfterEarlierOnesRan) {
    // The key a is unquoted and so not valid JSON. The ping before it must have reached the server
    // once, which shows that the text is not checked as a whole before its first statement runs.
    auto parse_error = run(R"(db.runCommand({"ping": 1}); db.users.find({a: 1}))");
    ASSERT_FALSE(parse_error);
    EXPECT_TRUE(parse_error.error().display().starts_with("invalid input: mongo JSON: "))
        << parse_error.error().display();
    EXPECT_EQ(std::ranges::count(server.commands(), std::string("ping")), 1);

    // The find succeeds, yet the caller gets only the error: results of earlier statements are not
    // handed back with it.
    auto driver_error = run(R"(db.users.find(); {"noSuchCommand": 1})");
    ASSERT_FALSE(driver_error);
    EXPECT_EQ(driver_error.error().kind, DbError::Kind::driver);
    EXPECT_TRUE(driver_error.error().text.starts_with("mongo runCommand: no such command"))
        << driver_error.error().text;

    // Blank statements between semicolons are skipped, so this succeeds with no result sets.
    auto empty = run(" ;\n ; ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// The statement really stops: its client process ends, and the server sees
// the connection close.
TEST(MongoCancel, CancelEndsTheRunningCommand) {
    test::IoThreads io(2);
    // Declared after the threads: the server's end lets the abandoned command end before them.
    test::FakeMongoServer server;
    auto client = client_of(server);
    util::CancellationToken token;
    auto running = test::spawn_future(io.executor(), [&]() -> Task<Results> {
        co_return co_await run_mongo(client, std::string("shop"), R"({"sleep": 1, "millis": 60000})", token);
    });
    // Waits until the server has received the command. A cancel sent earlier could stop the run
    // before anything was sent, and the test would prove nothing about a running command.
    ASSERT_TRUE(test::eventually([&] { return std::ranges::count(server.commands(), std::string("sleep")) == 1; }));
    const auto cancelled_at = std::chrono::steady_clock::now();
    token.cancel();
    // The 30 seconds only keep a failing test from hanging; the limit that matters is the one
    // second below, against a command that would sleep for sixty.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(1));
    auto results = running.get();
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error().display(), "driver error: query cancelled");
    // Polled, because the server may notice the closed connection a little after the client has
    // its answer.
    EXPECT_TRUE(test::eventually([&] { return server.sleeps_ended_by_client() == 1; }));

    // The same client must still work after a cancelled command. It gets a new token, since the
    // old one stays cancelled.
    auto next = test::spawn_future(io.executor(), [&]() -> Task<Results> {
        co_return co_await run_mongo(client, std::string("shop"), R"({"ping": 1})", util::CancellationToken());
    });
    auto pinged = next.get();
    ASSERT_TRUE(pinged) << pinged.error().display();
}

}  // namespace
}  // namespace kestrova::db::query::mongo
