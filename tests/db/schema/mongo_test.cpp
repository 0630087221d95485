/*
 * Checks schema descriptions for the engines without SQL. A fake MongoDB server holds a few
 * documents and records the commands it gets, so tests can check both the resulting tables and how
 * they were obtained. Redis is tried on the real test server, where the general entry point gives
 * an empty description and the SQL one refuses.
 */
#include <gtest/gtest.h>

#include "db/schema/ddl.hpp"
#include "db/schema/introspect.hpp"
#include "fixtures.hpp"
#include "support/db_fake_mongo.hpp"
#include "support/io_threads.hpp"

namespace kestrova::db::introspect {
namespace {

using test::run_task;

class MongoSchema : public testing::Test {
protected:
    MongoSchema() {
        // Fields named b, _id and A; a field whose type changes after its first document.
        mongo.put("shop", "orders",
                  {R"({"b": "first", "_id": {"$oid": "65a000000000000000000001"}, "A": {"$numberInt": "1"}})",
                   R"({"b": {"$numberInt": "2"}, "when": {"$date": {"$numberLong": "0"}}, "tags": ["x"],
                       "total": {"$numberDecimal": "1.50"}, "big": {"$numberLong": "5"}, "ratio": 0.5,
                       "flag": true, "none": null, "sub": {"k": 1}})"});
        mongo.put("shop", "empty", {});
        // The three system databases get a collection each, so their absence from the description
        // shows that they are skipped and not merely empty.
        mongo.put("admin", "system.users", {R"({"user": "root"})"});
        mongo.put("config", "settings", {R"({"x": 1})"});
        mongo.put("local", "startup_log", {R"({"x": 1})"});
        mongo.put("audit", "events", {R"({"_id": 1, "kind": "login"})"});
    }

    // The port is the one the fake server reports, so the record can only be built once that
    // server exists. The user name decides how the fake behaves: "nobody" is refused the listing.
    settings::DatabaseConnection record(std::string user) {
        test::DbServer server{"127.0.0.1", mongo.port(), std::move(user), "", ""};
        return test::schema::connection_record(settings::DbDriver::mongo, server, "");
    }

    test::FakeMongoServer mongo;
};

TEST_F(MongoSchema, SampledCollectionsBecomeTablesWithoutTheSystemDatabases) {
    auto handle = test::schema::open_handle(record(""), "");
    const auto actual = test::schema::schema_json(test::schema::introspect(handle));
    const auto expected = test::schema::expected_json("mongo.json");
    EXPECT_EQ(actual, expected) << actual.dump(2);
    const auto commands = mongo.commands();
    // One sampling query for each of shop.orders, shop.empty and audit.events. More than three
    // would mean that system collections are being read too.
    EXPECT_EQ(std::ranges::count(commands, std::string("aggregate")), 3);

    auto ddl = run_task([&]() { return table_ddl(handle, "shop.orders"); });
    ASSERT_FALSE(ddl);
    EXPECT_EQ(ddl.error().display(), "invalid input: DDL is only supported on SQL drivers");
    test::schema::close(std::move(handle));
}

TEST_F(MongoSchema, AServerThatRefusesTheListingGivesNoDescription) {
    // Opening must still succeed here, since `open_handle` throws on failure. The refusal appears
    // only when the databases are listed, and it is reported as an error, not as an empty
    // description.
    auto handle = test::schema::open_handle(record("nobody"), "secret");
    auto schema = run_task([&]() { return introspect_schema(handle); });
    ASSERT_FALSE(schema);
    EXPECT_EQ(schema.error().kind, DbError::Kind::driver);
    EXPECT_TRUE(schema.error().text.starts_with("mongo list_databases: ")) << schema.error().text;
    test::schema::close(std::move(handle));
}

TEST(OtherEngines, RedisHasAnEmptyDescriptionAndTheSqlDispatchRefusesIt) {
    const auto& server = test::redis_server();
    auto redis = test::schema::connection_record(settings::DbDriver::redis, server, "");
    // The record copies the server's user name; resetting it leaves the field absent, so that only
    // the password is given.
    redis.username.reset();
    auto handle = test::schema::open_handle(redis, server.password);
    EXPECT_TRUE(test::schema::introspect(handle).empty());
    // Calls the SQL entry point directly, because the general one answers for Redis without an
    // error.
    auto sql = run_task([&]() { return introspect_sql(handle); });
    ASSERT_FALSE(sql);
    EXPECT_EQ(sql.error().display(), "invalid input: introspect_sql called on non-SQL driver");
    test::schema::close(std::move(handle));
}

}  // namespace
}  // namespace kestrova::db::introspect
