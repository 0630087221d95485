/*
 * Drives the query, explain and cancel routes over HTTP and checks status, body and the history
 * line a query leaves behind. SQLite, PostgreSQL and MariaDB tests mostly go through the fixture's
 * own server and its client, while the MongoDB tests go through the whole application and talk to
 * a fake server in the test process. A connection has to be saved and then opened before its id
 * can run anything, so the helpers do both and return the id. Many expectations compare raw
 * response text, because key order is part of what is checked.
 */
#include <sqlite3.h>

#include <functional>
#include <future>

#include "db/value_depth.hpp"
#include "routes/db/db_routes_fixture.hpp"
#include "support/db_fake_mongo.hpp"
#include "support/eventually.hpp"
#include "support/nested_values.hpp"
#include "support/pattern.hpp"

namespace kestrova::routes::db {
namespace {

using nlohmann::json;

// Adds request helpers for the query routes to the shared fixture. The short helpers return the
// raw response, so a test can check a refusal as easily as an answer. Those that take an
// app_client talk to the whole application instead of the fixture's server.
class QueryRoutes : public DbRoutes {
protected:
    // The server is started here, so a test body can send requests from its first line.
    QueryRoutes() { serve(); }

    // A fresh SQLite file with the table notes(id, body) holding one row.
    std::string sqlite_connection(const json& extra = json::object()) {
        // The counter is raised before use, so the first file is db1.sqlite and a second call in
        // the same test gets db2.sqlite, with no leftover notes table to collide with CREATE
        // TABLE.
        const auto path = files.path() / ("db" + std::to_string(++file_count) + ".sqlite");
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1, 'a')",
                     nullptr, nullptr, nullptr);
        // The file is closed before the route opens it, so the application has no second handle of
        // the test to contend with.
        sqlite3_close(db);
        json body = {{"name", "lite"}, {"driver", "sqlite"}, {"filePath", path.string()}};
        // Keys in extra replace or extend the defaults; {"safeMode": "read-only"} turns the same
        // file into a read-only connection. The table was filled directly above, so the row exists
        // even when the connection may not write.
        body.update(extra);
        return open(create(body));
    }
    test::HttpResponse query(const std::string& id, const json& body) {
        return post("/api/db/connections/" + id + "/query", body);
    }
    test::HttpResponse explain(const std::string& id, const std::string& sql) {
        return post("/api/db/connections/" + id + "/explain", {{"sql", sql}});
    }
    test::HttpResponse cancel(const std::string& id, const std::string& qid) {
        // Sends no body: the id in the path is all the route gets to find the query.
        return client->send({"POST", "/api/db/connections/" + id + "/cancel/" + qid, {}, std::nullopt});
    }
    // A saved connection to the server's database "shop", opened through the
    // application's routes, which run MongoDB in its client process.
    std::string mongo_session(test::HttpClient& app_client, const test::FakeMongoServer& mongo) {
        auto made = app_client.send(test::json_request("POST", "/api/db/connections",
                                                       json({{"name", "m"},
                                                             {"driver", "mongo"},
                                                             {"host", "127.0.0.1"},
                                                             {"port", mongo.port()},
                                                             {"database", "shop"}})
                                                           .dump()));
        // A function that returns a value cannot use the ASSERT macros, which return void, so a
        // failed step is recorded here and the helper goes on.
        EXPECT_EQ(made.status, 201u) << made.body;
        const std::string id = json::parse(made.body)["id"];
        EXPECT_EQ(app_client.send({"POST", "/api/db/connections/" + id + "/open", {}, std::nullopt}).status, 200u);
        return id;
    }
    test::HttpResponse mongo_query(test::HttpClient& app_client, const std::string& id, const std::string& text) {
        return app_client.send(
            test::json_request("POST", "/api/db/connections/" + id + "/query", json{{"sql", text}}.dump()));
    }

    // Holds the SQLite files of one test; each test has its own fixture object and so its own
    // directory.
    test::TempDir files;
    int file_count = 0;
};

// {"k0": 0, "k1": 1, ...}: a document of `keys` keys as extended JSON.
std::string numbered_keys(int keys) {
    std::string text = "{";
    // The separator carries the opening quote: i = 0 writes "k0":0 and i = 1 writes ,"k1":1, so no
    // trailing comma has to be removed. With keys = 0 the loop does not run and the result is {}.
    for (int i = 0; i < keys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

// Durations vary from run to run; everything else of an answer is fixed.
std::string without_durations(std::string text) {
    // Replaces the durations of the result sets as well as the total, so the whole body can be
    // compared as one string.
    return test::replace_all(text, R"("durationMs":\d+)", R"("durationMs":0)");
}

// Covers one successful request from answer to history: several statements, one response, one
// line.
TEST_F(QueryRoutes, AnswersEveryResultSetUnderItsQueryIdAndKeepsOneHistoryLine) {
    const std::string id = sqlite_connection();
    // Four statements give four result sets in order, with 1, 3, 0 and 0 rows. The empty SELECT
    // and the UPDATE both answer with empty columns and a null rowsAffected.
    auto res = query(id, {{"sql",
                           "SELECT id, body FROM notes; SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3;"
                           " SELECT 'x' WHERE 0; UPDATE notes SET body = 'b'"}});
    ASSERT_EQ(res.status, 200u) << res.body;
    const json answer = json::parse(res.body);
    const std::string qid = answer["queryId"];
    EXPECT_TRUE(test::matches(qid, test::uuid_v4_pattern));
    // Compared as text because json sorts object keys when parsing, which would hide a change in
    // the order the members are written.
    EXPECT_EQ(without_durations(res.body),
              R"({"queryId":")" + qid +
                  R"(","resultSets":[{"columns":["id","body"],"rows":[[1,"a"]],"durationMs":0,"rowCount":1,)"
                  R"("rowsAffected":null},{"columns":["1"],"rows":[[1],[2],[3]],"durationMs":0,"rowCount":3,)"
                  R"("rowsAffected":null},{"columns":[],"rows":[],"durationMs":0,"rowCount":0,"rowsAffected":null},)"
                  R"({"columns":[],"rows":[],"durationMs":0,"rowCount":0,"rowsAffected":null}],"durationMs":0})");

    // Each entry pairs the connection id with the raw line. The four result sets share one line,
    // whose rowCount is their sum, 1 + 3 + 0 + 0 = 4.
    auto lines = history_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, id);
    ASSERT_TRUE(lines[0].second.ends_with("}\n"));
    const json line = json::parse(lines[0].second);
    // The keys' written order is checked on the text.
    EXPECT_TRUE(test::contains_match(lines[0].second, R"(^\{"ts":"[^"]+\+00:00","sql":".*","params":\[\],"rowCount":4,)"
                                                      R"("durationMs":\d+,"error":null\}\n$)"))
        << lines[0].second;
    // The history must repeat the total sent to the client, not a second measurement, so the two
    // unmasked numbers have to be equal.
    EXPECT_EQ(line["durationMs"], answer["durationMs"]);

    // The query has finished: its id no longer names anything to cancel.
    auto late = cancel(id, qid);
    EXPECT_EQ(late.status, 404u);
    EXPECT_EQ(late.body, R"({"error":"query not found"})");
}

// A failed query still has an id and a history line; the status depends on the kind of failure,
// 400 for text that cannot be split into statements and 500 for an error from the driver.
TEST_F(QueryRoutes, FailuresCarryTheQueryIdAndTheKindsStatusAndAreKeptInTheHistory) {
    const std::string id = sqlite_connection();
    struct Case {
        std::string sql;
        unsigned status;
        std::string error;
    };
    // Column 18 in the second case is the opening quote: "SELECT 1;" takes columns 1 to 9, a blank
    // is 10, SELECT is 11 to 16 and another blank is 17. The position counts from the start of the
    // whole text, not of the second statement.
    const std::vector<Case> cases = {
        {"SELECT * FROM nope", 500, "driver error: no such table: nope"},
        {"SELECT 1; SELECT 'open", 400, "invalid input: parse error: unterminated quoted string at line 1, column 18"},
        {"SELECT ?", 500, "driver error: the statement has 1 placeholders but 0 parameters were given"},
    };
    for (const auto& c : cases) {
        auto res = query(id, {{"sql", c.sql}});
        EXPECT_EQ(res.status, c.status) << c.sql;
        const json answer = json::parse(res.body);
        EXPECT_EQ(answer["error"], c.error) << c.sql;
        // The two members are queryId and error; no partial resultSets may accompany a failure.
        EXPECT_EQ(answer.size(), 2u);
        // Checked on the text, since the parsed object no longer shows that queryId is written
        // first.
        EXPECT_TRUE(res.body.starts_with(R"({"queryId":")")) << res.body;
    }
    auto lines = history_lines();
    // One line per failed request in the order sent, which lets the loop below match lines to
    // cases by index. Even the text that could not be parsed is recorded.
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const json line = json::parse(lines[i].second);
        EXPECT_EQ(line["error"], cases[i].error);
        EXPECT_EQ(line["rowCount"], 0);
    }
}

// Saving does not touch the database file, so a connection to a path that does not exist can be
// created and left unopened.
TEST_F(QueryRoutes, WithoutAnOpenSessionNothingRunsAndNothingIsKept) {
    const std::string id = create({{"name", "lite"}, {"driver", "sqlite"}, {"filePath", "/nonexistent"}});
    for (const std::string route : {"query", "explain"}) {
        auto res = post("/api/db/connections/" + id + "/" + route, {{"sql", "SELECT 1"}});
        EXPECT_EQ(res.status, 409u);
        EXPECT_EQ(res.body, R"({"error":"connection not open"})");
    }
    EXPECT_TRUE(history_lines().empty());
    // The body lacks sql. The answer is 422 and not the 409 seen above for the same closed
    // connection, so the body is checked before the session is looked up.
    auto bad_body = client->send(
        test::json_request("POST", "/api/db/connections/" + id + "/query", R"({"params":[]})"));
    EXPECT_EQ(bad_body.status, 422u);
}

TEST_F(QueryRoutes, AReadOnlyConnectionRunsOnlyStatementsThatRead) {
    const std::string id = sqlite_connection({{"safeMode", "read-only"}});
    // The harmless SELECT comes first on purpose: one writing statement refuses the whole text,
    // and the message names the kind that was found.
    auto refused = query(id, {{"sql", "SELECT 1; DELETE FROM notes"}});
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(json::parse(refused.body)["error"],
              "safe mode policy: read-only connection: only statements that read may run (found delete)");
    // The row inserted by the helper must still be there, which shows that the DELETE did not run
    // before the refusal.
    auto still = query(id, {{"sql", "SELECT count(*) FROM notes"}});
    ASSERT_EQ(still.status, 200u) << still.body;
    EXPECT_EQ(json::parse(still.body)["resultSets"][0]["rows"], json::parse("[[1]]"));
    // A plan is only read.
    EXPECT_EQ(explain(id, "DELETE FROM notes").status, 200u);
}

// Needs a real server, because the query has to be blocked in the database while another request
// cancels it.
TEST_F(QueryRoutes, ARunningQueryIsCancelledByTheIdItsClientChose) {
    const std::string id = open(create(server_connection("postgres", test::postgres_server())));
    const std::string qid = "my-query-1";
    // The blocking request gets its own thread and its own client, leaving the fixture's client
    // free to send the cancel. The future is declared after id and qid, and a future from
    // std::async waits in its destructor, so the captured references stay valid even if an
    // assertion ends the test early.
    auto running = std::async(std::launch::async, [&] {
        test::HttpClient own(server->port());
        return own.send(test::json_request("POST", "/api/db/connections/" + id + "/query",
                                           json({{"sql", "SELECT pg_sleep(30)"}, {"queryId", qid}}).dump()));
    });
    // The cancel may come before the query registered its id: it is repeated until it lands.
    ASSERT_TRUE(test::eventually([&] { return cancel("another-connection", qid).status == 204; }));
    // Five seconds is well short of the 30 second sleep, so a result by then means the statement
    // was interrupted and did not simply finish.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto res = running.get();
    EXPECT_EQ(res.status, 500u);
    EXPECT_EQ(res.body, R"({"queryId":"my-query-1","error":"driver error: query cancelled"})");
    EXPECT_EQ(json::parse(history_lines().back().second)["error"], "driver error: query cancelled");
    // The id is released once the query ends, so a second cancel finds nothing.
    EXPECT_EQ(cancel(id, qid).status, 404u);
    // The session goes on with a fresh connection.
    EXPECT_EQ(query(id, {{"sql", "SELECT 1"}}).status, 200u);
}

TEST_F(QueryRoutes, AChosenQueryIdMustBeWellFormedAndFree) {
    const std::string id = sqlite_connection();
    auto bad = query(id, {{"sql", "SELECT 1"}, {"queryId", "a/b"}});
    EXPECT_EQ(bad.status, 400u);
    EXPECT_EQ(bad.body, R"({"error":"queryId must be 1 to 64 letters, digits, '-' or '_'"})");
    // Registering directly occupies the id without a running query. It is held under another
    // connection, so ids have to be unique across connections and not just within one.
    ASSERT_TRUE(ctx->running_queries->register_query("elsewhere", std::string("taken")));
    auto taken = query(id, {{"sql", "SELECT 1"}, {"queryId", "taken"}});
    EXPECT_EQ(taken.status, 409u);
    EXPECT_EQ(taken.body, R"({"error":"queryId already in use"})");
    // The other query's entry is untouched.
    EXPECT_TRUE(ctx->running_queries->contains("taken"));
    // Neither refusal reached the database, and a request turned away for its id leaves no history
    // line.
    EXPECT_TRUE(history_lines().empty());
}

// The three engines answer in different shapes, told apart by kind: PostgreSQL returns its JSON
// plan, the other two a table of columns and rows.
TEST_F(QueryRoutes, ExplainAnswersThePlanOfOneStatementInItsEnginesForm) {
    const std::string pg = open(create(server_connection("postgres", test::postgres_server())));
    const std::string maria = open(create(server_connection("mariadb", test::mariadb_server())));
    const std::string lite = sqlite_connection();

    // Blanks and line breaks around the statement are accepted; only text made of nothing else is
    // refused, as checked further down.
    auto plan = explain(pg, " \n SELECT 1 \n");
    ASSERT_EQ(plan.status, 200u) << plan.body;
    const json pg_plan = json::parse(plan.body);
    EXPECT_EQ(pg_plan["kind"], "postgres-json");
    EXPECT_TRUE(pg_plan["plan"][0].contains("Plan")) << plan.body;

    auto table = explain(lite, "SELECT * FROM notes WHERE id = 1");
    ASSERT_EQ(table.status, 200u) << table.body;
    const json lite_plan = json::parse(table.body);
    EXPECT_EQ(lite_plan["kind"], "sqlite-qp");
    EXPECT_EQ(lite_plan["columns"], json({"id", "parent", "notused", "detail"}));
    EXPECT_TRUE(lite_plan["rows"][0][0].is_number_integer());
    EXPECT_TRUE(lite_plan["rows"][0][3].is_string());

    auto mysql_plan = explain(maria, "SELECT 1");
    ASSERT_EQ(mysql_plan.status, 200u) << mysql_plan.body;
    const json traditional = json::parse(mysql_plan.body);
    EXPECT_EQ(traditional["kind"], "mysql-traditional");
    EXPECT_EQ(traditional["columns"][0], "id");
    // Rows are arrays matched to columns by position, so both must have the same length.
    EXPECT_EQ(traditional["rows"][0].size(), traditional["columns"].size());
    EXPECT_EQ(traditional["rows"][0][1], "SIMPLE");

    // A second statement is never run: each engine refuses the text whole.
    ASSERT_EQ(query(pg, {{"sql", "CREATE TABLE IF NOT EXISTS keep_me (a INT)"}}).status, 200u);
    ASSERT_EQ(query(maria, {{"sql", "CREATE TABLE IF NOT EXISTS keep_me (a INT)"}}).status, 200u);
    for (const auto& [conn, table_name] :
         std::vector<std::pair<std::string, std::string>>{{pg, "keep_me"}, {maria, "keep_me"}, {lite, "notes"}}) {
        auto refused = explain(conn, "SELECT 1; DROP TABLE " + table_name);
        EXPECT_EQ(refused.status, 400u) << refused.body;
        // Counting the rows succeeds only if the table is still there, so a 200 shows that DROP
        // TABLE was not run.
        EXPECT_EQ(query(conn, {{"sql", "SELECT count(*) FROM " + table_name}}).status, 200u) << table_name;
    }
    EXPECT_EQ(json::parse(explain(lite, "SELECT 1; DROP TABLE notes").body)["error"],
              "EXPLAIN takes a single statement");

    for (const auto& conn : {pg, maria, lite}) {
        // U+3000, the ideographic space, counts as blank together with tabs and line breaks, so
        // the text is empty once trimmed.
        auto empty = explain(conn, " \t\n\u3000");
        EXPECT_EQ(empty.status, 400u);
        EXPECT_EQ(empty.body, R"({"error":"empty sql"})");
    }
    // An error in the statement given to explain is a 400 with the server's bare message, unlike
    // the 500 with "driver error:" that the query route gives for a missing table.
    auto broken = explain(pg, "SELEC 1");
    EXPECT_EQ(broken.status, 400u);
    EXPECT_EQ(broken.body, R"({"error":"syntax error at or near \"SELEC\""})");
    // The five lines come from query: two CREATE TABLE statements and three counts. Adding a query
    // to this test changes the number; adding an explain must not.
    EXPECT_EQ(history_lines().size(), 5u) << "EXPLAIN keeps no history";
}

// The other SQL tests use the fixture's server; this one checks that the application itself has
// the routes wired.
TEST_F(QueryRoutes, TheApplicationServesTheQueryRoutesWithItsOwnRegistry) {
    auto app_client = app->client();
    auto made = app_client.send(test::json_request(
        "POST", "/api/db/connections",
        json({{"name", "lite"}, {"driver", "sqlite"}, {"filePath", test::sqlite_database_file().string()}}).dump()));
    ASSERT_EQ(made.status, 201u) << made.body;
    const std::string id = json::parse(made.body)["id"];
    EXPECT_EQ(app_client.send({"POST", "/api/db/connections/" + id + "/open", {}, std::nullopt}).status, 200u);
    auto res = app_client.send(
        test::json_request("POST", "/api/db/connections/" + id + "/query", R"({"sql":"SELECT 1 AS one"})"));
    ASSERT_EQ(res.status, 200u) << res.body;
    EXPECT_EQ(json::parse(res.body)["resultSets"][0]["rows"], json::parse("[[1]]"));
    // An unknown id must give a proper 404 here, which needs the route and a registry to ask.
    EXPECT_EQ(app_client.send({"POST", "/api/db/connections/" + id + "/cancel/nothing", {}, std::nullopt}).status,
              404u);
}

TEST_F(QueryRoutes, AMongoDocumentNestedFarTooDeepIsAnsweredCutAtTheBound) {
    test::FakeMongoServer mongo;
    // Put in as raw BSON, with 200,000 nested levels, far past the bound checked below.
    mongo.put_bson("shop", "deep", test::nested_bson(200'000));
    auto app_client = app->client();
    const std::string id = mongo_session(app_client, mongo);

    auto res = mongo_query(app_client, id, "db.deep.find({})");
    ASSERT_EQ(res.status, 200u) << res.body.substr(0, 200);
    const json result = json::parse(res.body)["resultSets"][0];
    EXPECT_EQ(result["columns"], json::array({"a"}));
    // The helper yields how many levels it went down and the value it found there. The value must
    // be the marker text, so the cut shows in the answer instead of looking like real data.
    const auto [levels, bottom] = test::descent_of(result["rows"][0][0]);
    EXPECT_EQ(levels, kestrova::db::max_value_depth);
    EXPECT_EQ(bottom, std::string(kestrova::db::too_deep_value_text));
    // A separate request afterwards shows that the server survived the deep document.
    EXPECT_EQ(app_client.get("/health").status, 200u);
}

// The cell of column "a" in the first row of `collection` (database "shop"),
// as each reader that turns BSON into cells answers it: the query's find and
// aggregate, and the grid's aggregation.
std::vector<std::pair<std::string, nlohmann::ordered_json>> mongo_cells(test::HttpClient& app_client,
                                                                        const std::string& id,
                                                                        const std::string& collection) {
    using Ordered = nlohmann::ordered_json;
    // ordered_json keeps members in the order received, so comparing cells from different readers
    // also compares their key order.
    const std::string base = "/api/db/connections/" + id;
    // After a failure an empty object is returned. Looking up resultSets or rows in it through the
    // non-const operator[] creates nulls, so the remaining readers still run and the test reports
    // mismatches instead of throwing.
    auto answer_of = [](const test::HttpResponse& res, const std::string& reader) {
        EXPECT_EQ(res.status, 200u) << reader << ": " << res.body.substr(0, 200);
        return res.status == 200 ? Ordered::parse(res.body) : Ordered::object();
    };
    // The table is taken by value because operator[] may insert missing members into it.
    auto first_cell = [](Ordered table, const std::string& reader) {
        EXPECT_EQ(table["columns"], Ordered::array({"a"})) << reader;
        return table["rows"][0][0];
    };
    auto query_cell = [&](const std::string& reader, const std::string& text) {
        const auto res = app_client.send(test::json_request("POST", base + "/query", json{{"sql", text}}.dump()));
        return first_cell(answer_of(res, reader)["resultSets"][0], reader);
    };
    const json aggregation = {{"database", "shop"}, {"collection", collection}};
    const auto grid = app_client.send(test::json_request("POST", base + "/aggregate", aggregation.dump()));
    return {
        {"query find", query_cell("query find", "db." + collection + ".find({})")},
        {"query aggregate", query_cell("query aggregate", "db." + collection + ".aggregate([])")},
        {"grid aggregate", first_cell(answer_of(grid, "grid aggregate"), "grid aggregate")},
    };
}

// A code with scope is cut where the table page cuts it, its scope one level
// below it: deep in a document (past what the boundary to the client process
// takes whole), and with a scope nesting past the bound from a shallow place
// (too deep for libbson's Extended JSON).
TEST_F(QueryRoutes, AMongoCodeWithScopeIsCutWhereTheTablePageCutsIt) {
    struct Case {
        std::string collection;
        std::size_t depth;  // of the document holding the code with scope, in the cell
        std::size_t scope_depth;
    };
    // The first case puts the cut inside a scope that already starts deep, the second inside a
    // long scope that starts near the top. Both have to end at the same bound.
    const std::vector<Case> cases = {{"deep_in_its_document", 120, 95}, {"deep_in_its_scope", 10, 250}};
    test::FakeMongoServer mongo;
    for (const auto& c : cases)
        mongo.put_bson("shop", c.collection, test::nested_code_with_scope_bson(c.depth, c.scope_depth));
    auto app_client = app->client();
    const std::string id = mongo_session(app_client, mongo);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.collection);
        // The table page serves as the reference: its cell is checked level by level, then the
        // other readers are compared with that cell as a whole.
        const auto page = app_client.get("/api/db/connections/" + id + "/tables/shop." + c.collection + "/data");
        ASSERT_EQ(page.status, 200u) << page.body.substr(0, 200);
        const auto page_cell = nlohmann::ordered_json::parse(page.body)["rows"][0][0];
        const auto* at = &page_cell;
        // The cell counts as level 1, so a depth of 10 takes nine steps to the innermost document,
        // whose "a" holds the code. at() throws on a missing key, so a document cut too early
        // fails the test.
        for (std::size_t level = 1; level < c.depth; ++level) at = &at->at("a");
        EXPECT_EQ(at->at("a").at("$code"), "f");
        at = &at->at("a").at("$scope");
        // Counting on from a depth of 10, the code is at level 11 and its scope at level 12, where
        // this loop starts. It stops on the object at the bound itself, whose "a" must already be
        // the marker text.
        for (std::size_t level = c.depth + 2; level < kestrova::db::max_value_depth; ++level) at = &at->at("a");
        EXPECT_EQ(at->at("a"), std::string(kestrova::db::too_deep_value_text));
        for (const auto& [reader, cell] : mongo_cells(app_client, id, c.collection))
            EXPECT_EQ(cell, page_cell) << reader;
    }
    EXPECT_EQ(app_client.get("/health").status, 200u);
}

// A shallow scope keeps its members' relaxed Extended JSON, each kind as
// libbson writes it.
TEST_F(QueryRoutes, AMongoCodeWithScopeKeepsItsScopesRelaxedExtendedJson) {
    test::FakeMongoServer mongo;
    mongo.put("shop", "code", {R"({"a": {"$code": "x\n\"y", "$scope": {"i": 1, "l": {"$numberLong": "5"}, "d": 1.0,
                   "t": {"$date": {"$numberLong": "1000"}}, "o": {"$oid": "65f0a1b2c3d4e5f601234567"},
                   "doc": {"inf": {"$numberDouble": "Infinity"}, "b": {"$binary": {"base64": "AQI=", "subType": "00"}}},
                   "list": [null, true, "t", {"$numberDecimal": "1.5"}],
                   "inner": {"$code": "g", "$scope": {"k": {"$minKey": 1}}}}}})"});
    auto app_client = app->client();
    const std::string id = mongo_session(app_client, mongo);
    // Relaxed form writes the long 5 as a plain number and the date of 1000 ms as
    // 1970-01-01T00:00:01Z, but leaves infinity, decimal, binary and object id in their wrappers,
    // because plain JSON has no equivalent. The double stays 1.0 and does not become 1.
    const std::string relaxed =
        R"({"$code":"x\n\"y","$scope":{"i":1,"l":5,"d":1.0,"t":{"$date":"1970-01-01T00:00:01Z"},)"
        R"("o":{"$oid":"65f0a1b2c3d4e5f601234567"},"doc":{"inf":{"$numberDouble":"Infinity"},)"
        R"("b":{"$binary":{"base64":"AQI=","subType":"00"}}},"list":[null,true,"t",{"$numberDecimal":"1.5"}],)"
        R"("inner":{"$code":"g","$scope":{"k":{"$minKey":1}}}}})";
    // dump() compares exact text, so member order and the difference between 1 and 1.0 both count.
    for (const auto& [reader, cell] : mongo_cells(app_client, id, "code")) EXPECT_EQ(cell.dump(), relaxed) << reader;
}

TEST_F(QueryRoutes, AMongoDocumentOf200000KeysIsAnsweredWholeInItsKeyOrder) {
    constexpr int keys = 200'000;
    test::FakeMongoServer mongo;
    mongo.put("shop", "wide", {numbered_keys(keys)});
    auto app_client = app->client();
    const std::string id = mongo_session(app_client, mongo);

    auto res = mongo_query(app_client, id, "db.wide.find({})");
    ASSERT_EQ(res.status, 200u) << res.body.substr(0, 200);
    const json result = json::parse(res.body)["resultSets"][0];
    // The sizes are asserted before the loop, since operator[] on a const array does not check its
    // index.
    ASSERT_EQ(result["columns"].size(), std::size_t{keys});
    ASSERT_EQ(result["rows"].size(), 1u);
    ASSERT_EQ(result["rows"][0].size(), std::size_t{keys});
    // Mismatches are counted and reported once; an expectation per key could print 200,000
    // failures.
    int misplaced = 0;
    for (int i = 0; i < keys; ++i)
        if (result["columns"][i] != "k" + std::to_string(i) || result["rows"][0][i] != i) ++misplaced;
    EXPECT_EQ(misplaced, 0);
}

// One document of 10,001 keys among 1,000 makes more than 10,000,000 cells.
TEST_F(QueryRoutes, MongoDocumentsPastTheCellBoundFailEveryAnswerWithItsSizeAndTheServerGoesOn) {
    // 999 documents stay empty and the first has 10,001 keys. A table needs a column for every
    // distinct key, so it would have 1000 x 10,001 = 10,001,000 cells, just past the bound.
    std::vector<std::string> documents(1000, "{}");
    documents.front() = numbered_keys(10'001);
    test::FakeMongoServer mongo;
    mongo.put("shop", "broad", documents);
    auto app_client = app->client();
    const std::string id = mongo_session(app_client, mongo);
    const std::string base = "/api/db/connections/" + id;
    const std::string size = "the documents have at least 10001 distinct keys: more than 10000000 cells";

    struct Case {
        std::string name;
        // Kept as a function so that each request is sent inside the loop, after the health check
        // of the one before it.
        std::function<test::HttpResponse()> send;
        std::string error;
    };
    auto grid_aggregate = [&] {
        const json body = {{"database", "shop"}, {"collection", "broad"}};
        return app_client.send(test::json_request("POST", base + "/aggregate", body.dump()));
    };
    // Each reader puts its own words before the shared size message, and the table page adds none.
    // Its limit of 1000 makes the page take in all the documents.
    const std::vector<Case> cases = {
        {"query find", [&] { return mongo_query(app_client, id, "db.broad.find({})"); }, "mongo find: " + size},
        {"query aggregate", [&] { return mongo_query(app_client, id, "db.broad.aggregate([])"); },
         "mongo aggregate: " + size},
        {"table page", [&] { return app_client.get(base + "/tables/shop.broad/data?limit=1000"); }, size},
        {"grid aggregate", grid_aggregate, "aggregate: " + size},
    };
    for (const auto& c : cases) {
        const auto res = c.send();
        EXPECT_EQ(res.status, 500u) << c.name << ": " << res.body.substr(0, 200);
        EXPECT_EQ(json::parse(res.body)["error"], "driver error: " + c.error) << c.name;
        EXPECT_EQ(app_client.get("/health").status, 200u) << c.name;
    }
    // The same wide document alone is 1 x 10,001 cells, well within the bound. The limit therefore
    // applies to the size of the result and not to the number of keys.
    auto one = mongo_query(app_client, id, "db.broad.findOne({})");
    ASSERT_EQ(one.status, 200u) << one.body.substr(0, 200);
    EXPECT_EQ(json::parse(one.body)["resultSets"][0]["columns"].size(), 10'001u);
}

// Complements the SQLite case above, where explaining a DELETE on a read-only connection is
// allowed because the plan is just read.
TEST_F(QueryRoutes, ExplainOnAReadOnlyConnectionRefusesAPlanThatWouldRunTheStatement) {
    auto body = server_connection("mariadb", test::mariadb_server());
    body["safeMode"] = "read-only";
    const std::string maria = open(create(body));
    // Placed behind EXPLAIN, a text starting with ANALYZE asks for execution, so the policy
    // refuses it. The test creates no table t; the expected answer is the policy's 403, not a
    // complaint from the server about the table.
    auto refused = explain(maria, "ANALYZE DELETE FROM t");
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(json::parse(refused.body)["error"],
              "safe mode policy: read-only connection: only statements that read may run (found explain)");
}

}  // namespace
}  // namespace kestrova::routes::db
