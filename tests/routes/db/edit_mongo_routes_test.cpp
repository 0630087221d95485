/*
 * Checks document edits and aggregations on Mongo connections through the HTTP routes, with a fake
 * Mongo server held by the fixture. A test saves a connection to that server, sends JSON to a
 * route and compares status and body, and for edits often the documents the server holds
 * afterwards. The fixture's constructor seeds the documents the edits work on, and some aggregate
 * tests add collections beside them. Each test gets a fresh fixture, so changes don't carry over.
 */
#include "edit_route_fixture.hpp"
#include "support/db_fake_mongo.hpp"

namespace kestrova::routes::db {
namespace {

using nlohmann::json;

// Used both as an ObjectId and as plain text, so that a mix-up of the two kinds of _id hits the
// wrong document and shows in the results.
constexpr const char* oid = "65a1b2c3d4e5f60718293a4b";

class MongoEditRoute : public test::EditRouteApp {
protected:
    MongoEditRoute() {
        // Both documents print the same id but differ in its type. The text one already holds n as
        // a 64-bit 2, which lets a test set n to 2 again without a change.
        mongo.put("shop", "orders",
                  {R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "n": 1})",
                   R"({"_id": "65a1b2c3d4e5f60718293a4b", "n": {"$numberLong": "2"}})"});
        mongo.put("test", "orders", {R"({"_id": 7, "n": 3})"});
    }
    // The address of the fake server overrides whatever extra says. No database is set unless
    // extra names one, and several tests depend on that.
    std::string connection(json extra = json::object()) {
        extra["driver"] = "mongo";
        extra["host"] = "127.0.0.1";
        extra["port"] = mongo.port();
        return create(extra);
    }
    std::vector<std::string> documents(const std::string& database) { return mongo.documents(database, "orders"); }

    kestrova::test::FakeMongoServer mongo;
};

// Leaves out kind, which the route takes as an update. The id may be a plain value or an object
// with $oid, which selects by ObjectId.
json set_n(const json& id, const json& n) { return {{"pkValues", {{"_id", id}}}, {"set", {{"n", n}}}}; }

// A read-only connection still answers a preview. The table name splits at the dot into database
// shop and collection orders, and the params hold the filter id and then the fields to set.
TEST_F(MongoEditRoute, ThePreviewShowsOneUpdateOnePerOp) {
    const auto id = connection({{"safeMode", "read-only"}});
    auto res = edit(id, "shop.orders", {{"edits", {set_n({{"$oid", oid}}, 5)}}}, "?preview=true");
    ASSERT_EQ(res.status, 200u) << res.text;
    EXPECT_EQ(res.body, json::parse(R"j({"preview":{"strategy":"mongo-id-set","statements":[
        {"sql":"db.shop.orders.updateOne({ _id: {\"$oid\":\"65a1b2c3d4e5f60718293a4b\"} }, { $set: {\"n\":5} })",
         "params":[{"$oid":"65a1b2c3d4e5f60718293a4b"},{"n":5}]}],"warning":null}})j"));
}

// The request succeeds as a whole although two of its four ops fail. Op 0 takes n from 1 to 10 and
// counts one row, op 1 is turned down by the server, op 2 matches but changes nothing and counts
// zero, and op 3 fails because zz is no ObjectId. The total is therefore 1.
TEST_F(MongoEditRoute, OpsRunOneByOneAndAFailingOneKeepsItsOwnError) {
    const auto id = connection({{"safeMode", "off"}});
    const json body = {{"edits",
                        {set_n({{"$oid", oid}}, 10),                             // the ObjectId document only
                         {{"pkValues", {{"_id", oid}}}, {"set", {{"_id", 1}}}},  // refused by the server
                         set_n(oid, 2),                                          // the text id; already 2
                         set_n({{"$oid", "zz"}}, 1)}}};
    auto res = edit(id, "shop.orders", body);
    ASSERT_EQ(res.status, 200u) << res.text;
    const auto& outcomes = res.body["result"]["outcomes"];
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[0], json({{"index", 0}, {"rowsAffected", 1}, {"error", nullptr}}));
    EXPECT_EQ(outcomes[1]["rowsAffected"], 0);
    EXPECT_NE(outcomes[1]["error"].get<std::string>().find("immutable field '_id'"), std::string::npos) << outcomes[1];
    EXPECT_EQ(outcomes[2], json({{"index", 2}, {"rowsAffected", 0}, {"error", nullptr}}));
    EXPECT_TRUE(outcomes[3]["error"].get<std::string>().starts_with("bson(_id): ")) << outcomes[3];
    EXPECT_EQ(res.body["result"]["strategy"], "mongo-id-set");
    EXPECT_EQ(res.body["result"]["totalRowsAffected"], 1);
    EXPECT_EQ(documents("shop"),
              (std::vector<std::string>{
                  R"({ "_id" : { "$oid" : "65a1b2c3d4e5f60718293a4b" }, "n" : { "$numberLong" : "10" } })",
                  R"({ "_id" : "65a1b2c3d4e5f60718293a4b", "n" : { "$numberLong" : "2" } })"}));

    auto bare = edit(id, "orders", {{"edits", {set_n(7, 4)}}});  // the database "test"
    EXPECT_EQ(bare.body["result"]["totalRowsAffected"], 1) << bare.text;
}

// Every case puts a valid op first, so a route that noticed the bad op only on reaching it would
// already have set n to 9. The integer in the last case is above the signed 64-bit maximum of
// 9223372036854775807.
TEST_F(MongoEditRoute, RefusedRequestsChangeNothing) {
    const auto id = connection({{"safeMode", "off"}});
    struct Case {
        json edits;
        unsigned status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{set_n({{"$oid", oid}}, 9), {{"kind", "insert"}, {"values", {{"n", 1}}}}},
         400,
         "invalid input: insert/delete via DataGrid not supported on Mongo"},
        {{set_n({{"$oid", oid}}, 9), {{"kind", "delete"}, {"pkValues", {{"_id", 1}}}}},
         400,
         "invalid input: insert/delete via DataGrid not supported on Mongo"},
        {{set_n({{"$oid", oid}}, 9), {{"set", {{"n", 1}}}}},
         400,
         "invalid input: mongo edit requires '_id' in pkValues"},
        // Every value is converted before the first op runs.
        {{set_n({{"$oid", oid}}, 9), set_n(7, json(18446744073709551615ull))},
         500,
         "driver error: bson(set): integer 18446744073709551615 is out of range for a 64-bit integer"},
    };
    for (const auto& c : cases) {
        // The preview has to refuse with the same status and message as the run.
        for (const std::string query : {"", "?preview=true"}) {
            auto res = edit(id, "shop.orders", {{"edits", c.edits}}, query);
            EXPECT_EQ(res.status, c.status) << c.edits << res.text;
            EXPECT_EQ(res.body, json({{"error", c.error}})) << c.edits;
        }
    }
    EXPECT_EQ(documents("shop").at(0),
              R"({ "_id" : { "$oid" : "65a1b2c3d4e5f60718293a4b" }, "n" : { "$numberInt" : "1" } })");
}

// The bare table name leads to the document with _id 7 in the database test. Read-only refuses,
// strict asks for a confirmation, and confirm-destructive lets an update of one document through.
TEST_F(MongoEditRoute, DocumentEditsAreWritesForTheSafeModes) {
    const json body = {{"edits", {set_n(7, 8)}}};
    EXPECT_EQ(edit(connection({{"safeMode", "read-only"}}), "orders", body).status, 403u);
    EXPECT_EQ(edit(connection({{"safeMode", "strict"}}), "orders", body).status, 409u);
    EXPECT_EQ(edit(connection({{"safeMode", "confirm-destructive"}}), "orders", body).status, 200u);
}

class AggregateRoute : public MongoEditRoute {
protected:
    test::EditRouteApp::Answer aggregate(const std::string& id, const json& body) {
        return post("/api/db/connections/" + id + "/aggregate", body.dump());
    }
};

// The column extra comes last because only the second document has it. A field that a document
// lacks becomes null, and so does NaN, which JSON can't express. An ObjectId becomes its hex text,
// and a date loses the trailing zeros of its fraction, .500Z to .5Z. The limit gives the number of
// rows returned.
TEST_F(AggregateRoute, DocumentsBecomeGridRowsWithColumnsInOrderOfAppearance) {
    mongo.put("lab", "samples",
              {R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "when": {"$date": "2024-05-01T12:30:00.500Z"},
                   "x": {"$numberDouble": "NaN"}, "tags": ["a", {"k": 1}]})",
               R"({"_id": 2, "extra": true, "when": {"$date": "2024-05-01T00:00:00Z"}})"});
    const auto id = connection();
    auto res = aggregate(id, {{"database", "lab"}, {"collection", "samples"}});
    ASSERT_EQ(res.status, 200u) << res.text;
    EXPECT_EQ(res.body, json::parse(R"({"columns":["_id","when","x","tags","extra"],"rows":[
        ["65a1b2c3d4e5f60718293a4b","2024-05-01T12:30:00.5Z",null,["a",{"k":1}],null],
        [2,"2024-05-01T00:00:00Z",null,null,true]],"offset":0,"limit":2,"hasMore":false})"));

    // The $oid object inside $match is read as an ObjectId and not as a nested document; otherwise
    // no row would match.
    auto matched = aggregate(
        id, {{"database", "lab"}, {"collection", "samples"}, {"pipeline", {{{"$match", {{"_id", {{"$oid", oid}}}}}}}}});
    ASSERT_EQ(matched.status, 200u) << matched.text;
    EXPECT_EQ(matched.body["rows"].size(), 1u);
    EXPECT_EQ(matched.body["rows"][0][0], oid);

    auto none = aggregate(id, {{"database", "lab"}, {"collection", "nothing"}});
    EXPECT_EQ(none.body, json::parse(R"({"columns":[],"rows":[],"offset":0,"limit":0,"hasMore":false})"));
}

// The 1005 documents are five over the cap, so the answer holds 1000 rows and limit says 1000 too.
TEST_F(AggregateRoute, AtMostAThousandDocumentsAreAnswered) {
    std::vector<std::string> many;
    for (int i = 0; i < 1005; ++i) many.push_back("{\"i\": " + std::to_string(i) + "}");
    mongo.put("big", "rows", many);
    auto res = aggregate(connection(), {{"database", "big"}, {"collection", "rows"}});
    ASSERT_EQ(res.status, 200u);
    EXPECT_EQ(res.body["limit"], 1000);
    EXPECT_EQ(res.body["rows"].size(), 1000u);
    EXPECT_EQ(res.body["hasMore"], false);
}

// Bodies that break more than one rule show which check comes first. A collection of 5 with a
// pipeline of 1 is reported as a missing collection, and a bad stage is reported although plain
// has no database, so stages are checked before the database is chosen.
TEST_F(AggregateRoute, BadRequestsAreRefusedInOrder) {
    const auto plain = connection();
    const auto configured = connection({{"database", "shop"}});
    const auto read_only = connection({{"database", "shop"}, {"safeMode", "read-only"}});
    const auto lite = sqlite_connection({"CREATE TABLE t (a)"});
    struct Case {
        std::string id;
        json body;
        unsigned status;
        std::string error;
    };
    // A null pipeline counts as given and is refused, unlike one that is left out. An object
    // holding just $oid is read as an ObjectId value and so is no stage. On the read-only
    // connection a writing stage is found behind another one too, as $out is behind $match.
    const std::vector<Case> cases = {
        {lite, {{"collection", "t"}}, 400, "aggregate route is Mongo-only"},
        {plain, json::array(), 400, "missing 'collection'"},
        {plain, {{"collection", 5}, {"pipeline", 1}}, 400, "missing 'collection'"},
        {plain, {{"collection", "orders"}, {"pipeline", json::object()}}, 400, "'pipeline' must be an array"},
        {plain, {{"collection", "orders"}, {"pipeline", nullptr}}, 400, "'pipeline' must be an array"},
        {plain, {{"collection", "orders"}, {"pipeline", {1}}}, 400, "each pipeline stage must be an object"},
        {plain,
         {{"collection", "orders"}, {"pipeline", {{{"$oid", oid}}}}},
         400,
         "each pipeline stage must be an object"},
        {plain,
         {{"collection", "orders"}, {"pipeline", {{{"$match", {{"n", json(18446744073709551615ull)}}}}}}},
         400,
         "bad pipeline stage: integer 18446744073709551615 is out of range for a 64-bit integer"},
        {plain, {{"collection", "orders"}}, 400, "no database specified and connection has none configured"},
        {read_only,
         {{"collection", "orders"}, {"pipeline", {{{"$match", json::object()}}, {{"$out", "copy"}}}}},
         403,
         "ReadOnly mode: $out and $merge stages are blocked"},
        {read_only,
         {{"collection", "orders"}, {"pipeline", {{{"$merge", {{"into", "copy"}}}}}}},
         403,
         "ReadOnly mode: $out and $merge stages are blocked"},
        {"nope", {{"collection", "orders"}}, 404, "connection not found"},
    };
    for (const auto& c : cases) {
        auto res = aggregate(c.id, c.body);
        EXPECT_EQ(res.status, c.status) << c.body << res.text;
        EXPECT_EQ(res.body, json({{"error", c.error}})) << c.body;
    }
    // A database that is not a text falls back to the configured one.
    auto fallback = aggregate(configured, {{"collection", "orders"}, {"database", 5}});
    ASSERT_EQ(fallback.status, 200u) << fallback.text;
    EXPECT_EQ(fallback.body["limit"], 2);
    // Read-only blocks the pipelines that write; a plain read passes.
    EXPECT_EQ(aggregate(read_only, {{"collection", "orders"}}).status, 200u);
}

}  // namespace
}  // namespace kestrova::routes::db
