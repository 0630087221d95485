/*
 * Checks the dashboard and its kill route for each kind of database. For PostgreSQL, MariaDB and
 * Redis a second client is opened beside the application, asks the server for its own session id,
 * and must appear in the dashboard's list; the route then ends that session and the client has to
 * notice. MongoDB is played by a fake server, so there the test reads the exact answer and the
 * commands the fake received. SQLite has no sessions and covers the refusals.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/driver/mysql.hpp"
#include "db/driver/postgres.hpp"
#include "db/driver/redis.hpp"
#include "redis_dashboard_app.hpp"
#include "support/db_fake_mongo.hpp"
#include "support/eventually.hpp"
#include "support/pattern.hpp"

namespace kestrova::routes::db {
namespace {

using nlohmann::json;
using namespace kestrova::db::driver;

class DashboardRoutes : public test_support::DbRoutesApp {
protected:
    test::HttpResponse dashboard(const std::string& id) {
        return app->client().get("/api/db/connections/" + id + "/dashboard");
    }
    // Takes a whole JSON body so that tests can also send a session id of the wrong type or none.
    test::HttpResponse kill(const std::string& id, const json& body) {
        return app->client().send(
            test::json_request("POST", "/api/db/connections/" + id + "/dashboard/kill", body.dump()));
    }
    // The answer's error text, or "<status>" for a success.
    std::string kill_outcome(const std::string& id, const std::string& session_id) {
        // Only 204 and 400 are expected here, so any other status fails the test. If a JSON object
        // answer has no "error" key, its whole text is returned and shows up in the failed
        // comparison.
        auto res = kill(id, {{"session_id", session_id}});
        if (res.status == 204u) return "204";
        EXPECT_EQ(res.status, 400u) << res.body;
        return json::parse(res.body).value("error", res.body);
    }
    std::string create_server(const std::string& driver, const test::DbServer& server) {
        return create({{"name", driver},
                       {"driver", driver},
                       {"host", server.host},
                       {"port", server.port},
                       {"username", server.user},
                       {"database", server.database},
                       {"password", server.password}});
    }
    // A pool of one connection beside the application, for a session to end.
    template <class Pool>
    std::shared_ptr<Pool> second_client(settings::DbDriver driver, const test::DbServer& server) {
        record.driver = driver;
        record.username = server.user;
        record.database = server.database;
        password = server.password;
        PoolSettings pool;
        // With a single connection each query runs on the same session until that session is
        // ended, so the id read first is the one to look for and kill.
        pool.max_connections = 1;
        auto opened = Pool::connect({record, password, {server.host, server.port}, pool});
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
        return opened ? *opened : nullptr;
    }

    settings::DatabaseConnection record;
    std::optional<std::string> password;
};

// SQL NULL becomes an empty string; a result without rows makes at() throw.
std::string single_cell(const PgBinaryRows& rows) { return rows.rows.at(0).at(0).value_or(""); }

TEST_F(DashboardRoutes, UnknownConnectionsSqliteAndBadBodies) {
    EXPECT_EQ(dashboard("nope").status, 404u);
    EXPECT_EQ(dashboard("nope").body, R"({"error":"connection not found"})");
    EXPECT_EQ(kill("nope", {{"session_id", "1"}}).status, 404u);

    const std::string lite = create_sqlite();
    EXPECT_EQ(dashboard(lite).body, R"({"kind":"sqlite"})");
    // "abc" is not a number either, yet the answer is about SQLite, so the kind of database is
    // decided before the id is parsed.
    EXPECT_EQ(kill_outcome(lite, "abc"), "driver error: SQLite has no sessions to kill");
    // The session id must be a JSON string. The number 5 and a missing key are both refused as
    // malformed bodies.
    EXPECT_EQ(kill(lite, {{"session_id", 5}}).status, 422u);
    EXPECT_EQ(kill(lite, json::object()).status, 422u);
}

TEST_F(DashboardRoutes, PostgresShowsItsSessionsAndEndsOneById) {
    const auto& pg = test::postgres_server();
    const std::string id = create_server("postgres", pg);
    auto other = second_client<PostgresPool>(settings::DbDriver::postgres, pg);
    ASSERT_TRUE(other);
    const std::vector<PgParam> none;
    // Used once to learn the victim and again while waiting for its end. A failed query counts as
    // a test failure even then, so the pool must replace the dead connection without passing the
    // error on.
    auto pid_of = [&] {
        auto rows = other->query_binary("SELECT pg_backend_pid()::text", none);
        EXPECT_TRUE(rows) << (rows ? "" : rows.error().display());
        return rows ? single_cell(*rows) : "";
    };
    const std::string victim = pid_of();

    auto res = dashboard(id);
    ASSERT_EQ(res.status, 200u) << res.body;
    // ordered_json keeps the keys in the order they were sent, so the comparison below covers
    // their order too; plain json would sort them.
    const auto stats = nlohmann::ordered_json::parse(res.body);
    std::vector<std::string> keys;
    for (auto& [key, _] : stats.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "version", "databaseSize", "activeSessions"}));
    EXPECT_TRUE(stats["version"].get<std::string>().starts_with("PostgreSQL 15"));
    EXPECT_GT(stats["databaseSize"].get<std::int64_t>(), 0);
    bool seen = false;
    // Allows no fraction or one of exactly three or six digits, and only the offset +00:00.
    constexpr std::string_view rfc3339 = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6})?\+00:00)";
    for (const auto& session : stats["activeSessions"]) {
        if (std::to_string(session["pid"].get<int>()) == victim) seen = true;
        // A session may have no query start, so only strings are matched against the pattern.
        if (session["queryStart"].is_string()) {
            EXPECT_TRUE(test::matches(session["queryStart"].get<std::string>(), rfc3339)) << session.dump();
        }
    }
    EXPECT_TRUE(seen) << res.body;

    // 2147483648 is one more than the largest 32-bit signed integer. Spaces, a second sign and
    // trailing letters are refused rather than skipped.
    for (const std::string bad : {"12x", "2147483648", "", " 5", "+-5", "5 "})
        EXPECT_EQ(kill_outcome(id, bad), "invalid input: postgres session id must be an integer") << bad;
    // A negative number parses but cannot be a backend's process id, and the answer is still 204:
    // success means the request was carried out, not that a session ended.
    EXPECT_EQ(kill_outcome(id, "-5"), "204");
    EXPECT_EQ(kill_outcome(id, "+5"), "204");
    EXPECT_EQ(kill_outcome(id, "+" + victim), "204");
    // The ended backend is gone: the pool has to open a new one.
    EXPECT_TRUE(test::eventually([&] { return pid_of() != victim; }));
}

TEST_F(DashboardRoutes, MariaDbListsItsProcessesAndKillsAThread) {
    const auto& maria = test::mariadb_server();
    const std::string id = create_server("mariadb", maria);
    auto other = second_client<MySqlPool>(settings::DbDriver::mariadb, maria);
    ASSERT_TRUE(other);
    auto thread_of = [&] {
        // A failed query gives an empty string here instead of a test failure, so the polling
        // after the kill puts up with a broken connection.
        auto rows = other->query_text("SELECT CONNECTION_ID()");
        return rows && !rows->rows.empty() ? rows->rows[0][0].value_or("") : std::string();
    };
    const std::string victim = thread_of();

    auto res = dashboard(id);
    ASSERT_EQ(res.status, 200u) << res.body;
    const auto stats = nlohmann::ordered_json::parse(res.body);
    EXPECT_EQ(stats["kind"], "mysql");
    // The count must agree with the list in the same answer, so it cannot come from a separate,
    // later reading that other clients have changed.
    EXPECT_EQ(stats["threadsConnected"], stats["processList"].size());
    bool seen = false;
    for (const auto& process : stats["processList"]) {
        std::vector<std::string> keys;
        for (auto& [key, _] : process.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "user", "host", "db", "command", "time", "state", "info"}));
        // The type is checked first because get would throw on an id that is not a number.
        if (process["id"].is_number() && std::to_string(process["id"].get<std::int64_t>()) == victim) seen = true;
    }
    EXPECT_TRUE(seen) << res.body;

    // Unlike PostgreSQL ids, these are unsigned, so a minus sign is already refused while parsing.
    // 18446744073709551615 is the largest unsigned 64-bit value: it parses, reaches the server and
    // fails there, as the "KILL: " prefix shows. A plus sign and leading zeros are accepted.
    EXPECT_EQ(kill_outcome(id, "-5"), "invalid input: mysql session id must be an integer");
    EXPECT_TRUE(kill_outcome(id, "18446744073709551615").starts_with("driver error: KILL: "));
    EXPECT_EQ(kill_outcome(id, "+00" + victim), "204");
    EXPECT_TRUE(test::eventually([&] { return thread_of() != victim; }));
}

TEST_F(DashboardRoutes, RedisShowsInfoAndClientsAndKillsAClient) {
    const std::string id = create_redis({{"safeMode", "read-only"}});
    const auto& server = test::redis_server();
    record.driver = settings::DbDriver::redis;
    password = server.password;
    auto other = RedisClient::connect({record, password, {server.host, server.port}, {}});
    ASSERT_TRUE(other);
    const std::vector<std::string> client_id{"CLIENT", "ID"};
    // CLIENT ID answers with an integer; value() and std::get throw if the command failed or the
    // reply has another type.
    const auto victim = std::get<std::int64_t>((*other)->command(client_id).value().value);

    auto res = dashboard(id);
    ASSERT_EQ(res.status, 200u) << res.body;
    const auto stats = nlohmann::ordered_json::parse(res.body);
    EXPECT_EQ(stats["kind"], "redis");
    EXPECT_TRUE(stats["info"].contains("redis_version"));
    bool seen = false;
    for (const auto& client : stats["clientList"]) {
        // The dashboard gives Redis ids as strings, so the integer victim is converted before it
        // is compared.
        EXPECT_TRUE(client["id"].is_string());
        EXPECT_NE(client["addr"].get<std::string>().find(':'), std::string::npos);
        if (client["id"] == std::to_string(victim)) seen = true;
    }
    EXPECT_TRUE(seen) << res.body;

    // This is 2^63, one more than the largest signed 64-bit integer.
    EXPECT_EQ(kill_outcome(id, "9223372036854775808"), "invalid input: redis client id must be an integer");
    // An id that no client is expected to hold still gives 204, as with PostgreSQL.
    EXPECT_EQ(kill_outcome(id, "987654321"), "204");
    EXPECT_EQ(kill_outcome(id, std::to_string(victim)), "204");  // read-only mode does not stop it
    // This client does not reconnect for the command, so the ended session shows at once as an
    // error and no polling is needed.
    auto after = (*other)->command(client_id);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, "IO Error");
}

TEST_F(DashboardRoutes, MongoAnswersItsVersionAndOperationsAndSendsKillOp) {
    // The fake's reply is in MongoDB's typed JSON. In the dashboard the 32-bit 7 becomes a plain
    // number, while the object id keeps its "$oid" form.
    test::FakeMongoServer mongo({.current_op_reply = R"({"inprog": [{"opid": {"$numberInt": "7"}, "desc": "conn1",)"
                                                     R"( "client": {"$oid": "65a1b2c3d4e5f60718293a4b"}}]})"});
    const std::string id = create({{"name", "m"}, {"driver", "mongo"}, {"host", "127.0.0.1"}, {"port", mongo.port()}});
    auto res = dashboard(id);
    ASSERT_EQ(res.status, 200u) << res.body;
    EXPECT_EQ(res.body, R"({"kind":"mongo","version":"7.0.4","currentOps":[{"opid":7,"desc":"conn1",)"
                        R"("client":{"$oid":"65a1b2c3d4e5f60718293a4b"}}]})");

    EXPECT_EQ(kill_outcome(id, "x1"), "invalid input: mongo opid must be an integer");
    EXPECT_EQ(kill_outcome(id, "-12"), "204");
    bool sent = false;
    // The opid goes out as a 64-bit number even though -12 would fit in 32 bits. Only the start of
    // the document is compared, so fields after it do not matter.
    for (const auto& doc : mongo.command_documents())
        if (doc.starts_with(R"({ "killOp" : { "$numberInt" : "1" }, "op" : { "$numberLong" : "-12" })")) sent = true;
    EXPECT_TRUE(sent);
}

TEST_F(DashboardRoutes, MongoRefusalsOfServerStatusFailAndOfCurrentOpAreTolerated) {
    // No current_op_reply is set for this fake. The dashboard still answers with the version and
    // an empty list of operations.
    test::FakeMongoServer quiet;
    const std::string tolerated = create(
        {{"name", "m"}, {"driver", "mongo"}, {"host", "127.0.0.1"}, {"port", quiet.port()}});
    EXPECT_EQ(dashboard(tolerated).body, R"({"kind":"mongo","version":"7.0.4","currentOps":[]})");

    // A refused serverStatus, by contrast, fails the whole dashboard, and the error names the
    // command that was refused.
    test::FakeMongoServer refusing({.server_status_refused = true});
    const std::string refused = create(
        {{"name", "m"}, {"driver", "mongo"}, {"host", "127.0.0.1"}, {"port", refusing.port()}});
    auto res = dashboard(refused);
    EXPECT_EQ(res.status, 400u);
    EXPECT_TRUE(json::parse(res.body)["error"].get<std::string>().starts_with("driver error: serverStatus: "))
        << res.body;
}

}  // namespace
}  // namespace kestrova::routes::db
