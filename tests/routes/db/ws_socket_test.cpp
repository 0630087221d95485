/*
 * Exercises the WebSocket that streams the rows of a table. The client sends JSON messages to
 * fetch, acknowledge or ping; a fetch is answered by chunks of up to 500 rows, each followed by a
 * progress count, and ends with a completion or an error. Acknowledgements are the flow control: a
 * fetch that has used up its allowance waits for the next one. The fixture serves the HTTP routes
 * and the socket over one manager, so a session opened by POST is the one the socket reads from.
 * Slow views give statements that run long enough to be seen running and then stopped.
 */
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>

#include "routes/db/db_routes_fixture.hpp"
#include "routes/db/ws/socket.hpp"
#include "support/eventually.hpp"
#include "support/ws_client.hpp"

namespace kestrova::routes::db {
namespace {

using nlohmann::json;

// Both quote characters and a space: reaches SQL only as one quoted identifier.
constexpr const char* odd_table = R"(odd "t` x)";

class DbSocket : public DbRoutes {
protected:
    // Builds the router itself in order to add the socket routes. They get the same manager as the
    // HTTP routes; with another one, the socket would not find the sessions that the tests open
    // over HTTP.
    DbSocket() {
        http::Router router;
        add_db_routes(router, ctx);
        ws::add_db_socket_routes(router,
                                 std::make_shared<const ws::DbSocketContext>(ws::DbSocketContext{ctx->manager}));
        server = std::make_unique<test::TestServer>(std::move(router).handler());
        client = std::make_unique<test::HttpClient>(server->port());
    }

    // An open SQLite connection whose table `odd_table` holds the ids 1..rows
    // and the label "row <id>".
    std::string sqlite_with_rows(int rows) {
        const auto path = files.path() / ("db" + std::to_string(++file_count) + ".sqlite");
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        // Inside a quoted SQL identifier a double quote is written twice and a backtick stays as
        // it is, which gives the name in odd_table. The recursion makes row 1 before it looks at
        // the limit, so rows has to be at least 1.
        const std::string sql = R"(CREATE TABLE "odd ""t` x" (id INTEGER PRIMARY KEY, label TEXT);
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )" +
                                std::to_string(rows) + R"()
            INSERT INTO "odd ""t` x" SELECT i, 'row ' || i FROM n;)";
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        // message stays null when the statements succeed, and sqlite3_free accepts a null pointer.
        sqlite3_free(message);
        sqlite3_close(db);
        // create saves the connection and open starts its session. Without the second step the
        // socket would answer "connection not open".
        return open(create({{"name", "lite"}, {"driver", "sqlite"}, {"filePath", path.string()}}));
    }

    std::unique_ptr<test::WsClient> connect(const std::string& id) {
        return std::make_unique<test::WsClient>(server->port(), "/api/db/connections/" + id + "/ws");
    }
    // A read that ends without a message gives a null json, which equals none of the expected
    // messages and so fails the comparison.
    static json next(test::WsClient& ws) {
        auto text = ws.read();
        if (!text) return json();
        return json::parse(*text);
    }
    // Takes its argument by value, so the fields of a test case stay unchanged. A case that names
    // no table gets odd_table, which puts the quoting of names to work in ordinary fetches too.
    static json fetch(json fields) {
        fields["type"] = "fetch-data";
        if (!fields.contains("table")) fields["table"] = odd_table;
        return fields;
    }
    // A ping answered next proves that nothing else was on its way.
    static void expect_quiet(test::WsClient& ws) {
        ws.send_text(R"({"type":"ping"})");
        EXPECT_EQ(next(ws), json({{"type", "pong"}}));
    }

    // Reads one whole fetch, acknowledging every chunk: the ids of its rows,
    // the progress counts, the chunk numbers and the closing message.
    struct Fetched {
        std::vector<std::int64_t> ids;
        std::vector<std::uint64_t> progress;
        std::vector<std::uint64_t> chunks;
        std::vector<std::string> columns;
        // The first message that is neither a chunk nor a progress count, so an error ends up here
        // as well as a completion. Callers check which it was.
        json closing;
    };
    static Fetched read_fetch(test::WsClient& ws) {
        Fetched out;
        for (;;) {
            json message = next(ws);
            // value() throws on a null json, so a socket that closes or falls silent ends this
            // loop with an exception instead of keeping it turning.
            const std::string type = message.value("type", "");
            if (type == "query-row-chunk") {
                out.chunks.push_back(message["chunk"]);
                // The column names come with each chunk, so the last chunk's names are kept. They
                // stay empty when the fetch has no rows.
                out.columns = message["columns"].get<std::vector<std::string>>();
                // Takes the first cell of a row as its id, so tables read through here need an
                // integer as their first column.
                for (const auto& row : message["rows"]) out.ids.push_back(row[0].get<std::int64_t>());
                // Without this the fetch would stop once its starting allowance is used up, and
                // the loop would wait for a chunk that is not sent.
                ws.send_text(R"({"type":"ack"})");
            } else if (type == "query-progress") {
                out.progress.push_back(message["rowsSoFar"]);
            } else {
                out.closing = message;
                return out;
            }
        }
    }

    // A session whose view "slow_view" takes half a minute to give its one row,
    // and a look from outside that session at whether a statement reading it
    // runs on the server now.
    struct SlowView {
        std::string name;
        std::string id;
        // Called after the function that built it has returned, so it holds its own copies of the
        // path or of the watcher's id and query.
        std::function<bool()> running;
    };

    // Gives the first cell of the first result set. A failed query gives -1, which the comparison
    // with 1 in server_slow_view treats as not running.
    std::int64_t count_on(const std::string& id, const std::string& sql) {
        auto res = post("/api/db/connections/" + id + "/query", {{"sql", sql}});
        if (res.status != 200u) return -1;
        return json::parse(res.body)["resultSets"][0]["rows"][0][0].get<std::int64_t>();
    }

    // `watcher` is a second session on the same server: the first one's handle
    // is busy while its fetch runs.
    SlowView server_slow_view(const std::string& driver, const test::DbServer& db, const std::string& create_view,
                              const std::string& count_running) {
        auto id = open(create(server_connection(driver, db)));
        // The views are made with CREATE OR REPLACE, so one left on the server by a run that
        // stopped before its DROP does no harm.
        auto made = post("/api/db/connections/" + id + "/query", {{"sql", create_view}});
        EXPECT_EQ(made.status, 200u) << made.body;
        auto watcher = open(create(server_connection(driver, db)));
        return {driver, id, [this, watcher, count_running] { return count_on(watcher, count_running) == 1; }};
    }

    // The watching query contains the word slow_view itself, so it leaves out its own backend. The
    // state is checked because Postgres goes on showing the last statement of a session that has
    // become idle.
    SlowView postgres_slow_view() {
        return server_slow_view(
            "postgres", test::postgres_server(), "CREATE OR REPLACE VIEW slow_view AS SELECT 1 AS n FROM pg_sleep(30)",
            "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%slow_view%' AND state = 'active' AND pid <> "
            "pg_backend_pid()");
    }

    // Here too the watching query would match its own text and leaves itself out by connection id.
    // No check of the state is needed, since info is null for a connection that runs no statement.
    SlowView mariadb_slow_view() {
        return server_slow_view("mariadb", test::mariadb_server(),
                                "CREATE OR REPLACE VIEW slow_view AS SELECT SLEEP(30) AS n",
                                "SELECT count(*) FROM information_schema.processlist WHERE info LIKE '%slow_view%' "
                                "AND id <> CONNECTION_ID()");
    }

    // SQLite has no process list: a statement reading the file holds its shared
    // lock, so no other connection may take the file for itself meanwhile.
    SlowView sqlite_slow_view() {
        const auto path = files.path() / ("slow" + std::to_string(++file_count) + ".sqlite");
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        // The view counts through a hundred million recursive steps before it can give its single
        // row, which stands in for the sleep functions used on the two servers.
        EXPECT_EQ(sqlite3_exec(db,
                               "CREATE VIEW slow_view AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                               "FROM c WHERE x < 100000000) SELECT count(*) AS n FROM c",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        auto id = open(create({{"name", "lite"}, {"driver", "sqlite"}, {"filePath", path.string()}}));
        auto read_locked = [path] {
            sqlite3* probe = nullptr;
            sqlite3_open(path.c_str(), &probe);
            // The probe sets no busy timeout, so a lock held by the reader gives SQLITE_BUSY at
            // once and the check does not wait for the slow statement.
            const bool locked = sqlite3_exec(probe, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_BUSY;
            sqlite3_close(probe);  // rolls back the exclusive transaction it may have begun
            return locked;
        };
        return {"sqlite", id, read_locked};
    }

    test::TempDir files;
    int file_count = 0;
};

TEST_F(DbSocket, AConnectionWithoutSessionGetsOneErrorAndTheSocketCloses) {
    auto ws = connect("no-such-connection");
    EXPECT_EQ(next(*ws), json({{"type", "query-error"}, {"message", "connection not open"}}));
    EXPECT_FALSE(ws->read().has_value());
    // A read can also come back empty because time ran out. This tells a socket that was closed
    // from one that merely stayed silent.
    EXPECT_FALSE(ws->timed_out());
}

TEST_F(DbSocket, MalformedOrRefusedMessagesAreAnsweredAndTheSocketStays) {
    auto ws = connect(sqlite_with_rows(3));
    struct Case {
        std::string frame;
        std::string message_start;
    };
    // The "bad json" cases fail while the message is read: a missing table, a negative or
    // fractional number, text after the object, a type in the wrong case, a chunk that is no
    // number, a repeated key, or no JSON. The last three are well-formed and are refused for their
    // filters, so their texts lack that prefix. The column "id;drop" is turned down outright
    // instead of being quoted.
    const std::vector<Case> cases = {
        {R"({"type":"fetch-data"})", "bad json: "},
        {R"({"type":"fetch-data","table":"t","limit":-1})", "bad json: "},
        {R"({"type":"fetch-data","table":"t","offset":1.5})", "bad json: "},
        {R"({"type":"ping"}x)", "bad json: "},
        {R"({"type":"PING"})", "bad json: "},
        {R"({"type":"ack","chunk":"seven"})", "bad json: "},
        {R"({"type":"fetch-data","table":"t","table":"u"})", "bad json: "},
        {"not json", "bad json: "},
        {fetch({{"filter", "id:nope:1"}}).dump(), "unknown op: nope"},
        {fetch({{"filters", {"id"}}}).dump(), "missing op"},
        {fetch({{"filters", {"id;drop:eq:1"}}}).dump(), "unsafe column identifier: id;drop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        ws->send_text(c.frame);
        json answer = next(*ws);
        EXPECT_EQ(answer["type"], "query-error");
        EXPECT_TRUE(answer["message"].get<std::string>().starts_with(c.message_start)) << answer.dump();
        // No fetch was started: the next answer is the pong.
        expect_quiet(*ws);
    }
}

TEST_F(DbSocket, PingsAreAnsweredAndOtherFramesAreNot) {
    auto ws = connect(sqlite_with_rows(3));
    ws->send_binary(R"({"type":"ping"})");
    // An ack may leave out the chunk, set it to null or give a number. An error sent for one of
    // these would be read below in place of the pong.
    for (const char* quiet : {R"({"type":"ack"})", R"({"type":"ack","chunk":null})", R"({"type":"ack","chunk":7})"})
        ws->send_text(quiet);
    ws->send_text(R"({"extra":1,"type":"ping"})");
    EXPECT_EQ(next(*ws), json({{"type", "pong"}}));
}

TEST_F(DbSocket, ReadsTheWindowInChunksOfFiveHundredRows) {
    auto ws = connect(sqlite_with_rows(1300));
    // Of the ids 1 to 1300 in descending order, the first 1200 run from 1300 down to 101. They
    // travel as 500, 500 and 200 rows, and the progress counts add up to 500, 1000 and 1200.
    ws->send_text(fetch({{"limit", 1200}, {"sort", "id:desc"}}).dump());
    auto got = read_fetch(*ws);
    EXPECT_EQ(got.chunks, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(got.progress, (std::vector<std::uint64_t>{500, 1000, 1200}));
    EXPECT_EQ(got.columns, (std::vector<std::string>{"id", "label"}));
    ASSERT_EQ(got.ids.size(), 1200u);
    EXPECT_EQ(got.ids.front(), 1300);
    EXPECT_EQ(got.ids.back(), 101);
    EXPECT_EQ(got.closing["type"], "query-complete");
    EXPECT_EQ(got.closing["totalRows"], 1200);
    EXPECT_TRUE(got.closing["durationMs"].is_number_integer());
}

// Statements read several chunks ahead as a fetch goes on; every row still
// comes once, in order, 500 to a chunk, whatever the window's bounds.
TEST_F(DbSocket, ALongFetchSendsEveryRowOnceInOrder) {
    auto ws = connect(sqlite_with_rows(20000));
    struct Case {
        json fields;
        std::int64_t first_id;
        std::uint64_t total;
    };
    // The first window is far larger than the table and ends with its 20000 rows. The second
    // starts after three rows, at id 4, and its 9750 rows make 19 full chunks and one of 250.
    const std::vector<Case> cases = {
        {{{"limit", 1u << 30}, {"sort", "id"}}, 1, 20000},
        {{{"offset", 3}, {"limit", 9750}, {"sort", "id"}}, 4, 9750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        ws->send_text(fetch(c.fields).dump());
        auto got = read_fetch(*ws);
        std::vector<std::int64_t> ids(c.total);
        std::iota(ids.begin(), ids.end(), c.first_id);
        EXPECT_EQ(got.ids, ids);
        std::vector<std::uint64_t> chunks, progress;
        // Builds the expected counts from the total. For 9750 the last step starts at 9500 and
        // std::min cuts the count from 10000 to 9750.
        for (std::uint64_t sent = 0; sent < c.total; sent += 500) {
            chunks.push_back(chunks.size());
            progress.push_back(std::min(c.total, sent + 500));
        }
        EXPECT_EQ(got.chunks, chunks);
        EXPECT_EQ(got.progress, progress);
        EXPECT_EQ(got.closing["totalRows"], c.total);
    }
}

TEST_F(DbSocket, WindowsFiltersAndSortsOfOneFetch) {
    auto ws = connect(sqlite_with_rows(700));
    struct Case {
        json fields;
        std::vector<std::uint64_t> progress;
        std::int64_t first_id;  // 0: no rows
        std::uint64_t total;
    };
    // Adding an offset to this limit would overflow 64 bits. With offset 690 the fetch must still
    // give the ten rows 691 to 700.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // A window without rows sends neither chunk nor progress, just the completion. In a sort,
    // empty items are skipped and DESC counts in capitals, but "id: desc" with a space sorts
    // ascending and so starts at id 1. The filter id:gte:650 keeps 650 to 700, which is 51 rows.
    const std::vector<Case> cases = {
        {json::object(), {500, 700}, 1, 700},
        {{{"offset", 10}, {"limit", 20}}, {20}, 11, 20},
        {{{"offset", 5000}}, {}, 0, 0},
        {{{"limit", 0}}, {}, 0, 0},
        {{{"offset", 690}, {"limit", max}}, {10}, 691, 10},
        {{{"sort", ",,id:DESC,"}, {"limit", 1}}, {1}, 700, 1},
        {{{"sort", "id: desc"}, {"limit", 1}}, {1}, 1, 1},
        {{{"filters", {"id:gte:650"}}, {"sort", "id:desc"}}, {51}, 700, 51},
        // The list wins even when it is empty.
        {{{"filters", json::array()}, {"filter", "id:eq:5"}}, {500, 700}, 1, 700},
        {{{"filter", "id:eq:5"}}, {1}, 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        ws->send_text(fetch(c.fields).dump());
        auto got = read_fetch(*ws);
        EXPECT_EQ(got.progress, c.progress);
        // Ids start at 1, so 0 is free to stand for a fetch without rows.
        EXPECT_EQ(got.ids.empty() ? 0 : got.ids.front(), c.first_id);
        EXPECT_EQ(got.closing["type"], "query-complete") << got.closing.dump();
        EXPECT_EQ(got.closing["totalRows"], c.total);
    }
}

TEST_F(DbSocket, ANameThatIsNoTableIsAnErrorNotSql) {
    auto id = sqlite_with_rows(3);
    auto ws = connect(id);
    // Put between plain quotes, this name would end the identifier early and run a DROP. Quoted as
    // a whole it is just the name of a table that does not exist, which the driver reports.
    ws->send_text(fetch({{"table", R"(x" ; DROP TABLE "odd ""t` x" ; --)"}}).dump());
    json answer = next(*ws);
    EXPECT_EQ(answer["type"], "query-error");
    EXPECT_TRUE(answer["message"].get<std::string>().starts_with("driver error: ")) << answer.dump();
    ws->send_text(fetch({}).dump());
    // The three rows are still there, so the DROP inside the name was not run, and the socket goes
    // on working after the error.
    EXPECT_EQ(read_fetch(*ws).closing["totalRows"], 3);
}

TEST_F(DbSocket, WithoutAcksTheFetchStallsButOnlyItself) {
    // 3200 rows make seven chunks, six full ones and a last one of 200, so the fetch cannot finish
    // on the five that may go before it stalls.
    auto id = sqlite_with_rows(3200);
    auto ws = connect(id);
    // Acknowledgements sent before a fetch count for it: five chunks may go.
    ws->send_text(R"({"type":"ack"})");
    ws->send_text(fetch({}).dump());
    for (std::uint64_t chunk = 0; chunk < 5; ++chunk) {
        json message = next(*ws);
        EXPECT_EQ(message["type"], "query-row-chunk");
        EXPECT_EQ(message["chunk"], chunk);
        EXPECT_EQ(next(*ws)["rowsSoFar"], (chunk + 1) * 500);
    }
    expect_quiet(*ws);

    // The session serves other requests and other sockets meanwhile.
    auto query = post("/api/db/connections/" + id + "/query", {{"sql", R"(SELECT count(*) FROM "odd ""t` x")"}});
    EXPECT_EQ(query.status, 200u) << query.body;
    // The second socket has an allowance of its own and reads through the same session, so a
    // stalled fetch must not keep the session's handle while it waits.
    auto other = connect(id);
    other->send_text(fetch({{"limit", 3}}).dump());
    EXPECT_EQ(read_fetch(*other).closing["totalRows"], 3);

    // One ack lets exactly one more chunk go.
    ws->send_text(R"({"type":"ack"})");
    json fifth = next(*ws);
    // Chunks are numbered from 0, so number 5 is the sixth, and 6 times 500 gives the 3000 rows
    // reported next.
    EXPECT_EQ(fifth["chunk"], 5);
    EXPECT_EQ(next(*ws)["rowsSoFar"], 3000);
    expect_quiet(*ws);
    ws->send_text(R"({"type":"ack"})");
    // This ack frees chunk 6 with the remaining 200 rows, after which the completion can follow.
    auto rest = read_fetch(*ws);
    EXPECT_EQ(rest.chunks, (std::vector<std::uint64_t>{6}));
    EXPECT_EQ(rest.closing["totalRows"], 3200);
}

TEST_F(DbSocket, FetchesOfOneSocketRunOneAfterTheOther) {
    auto ws = connect(sqlite_with_rows(10));
    // Both requests are sent before an answer is read, so the second arrives while the first may
    // still be running. If their chunks were mixed, the first read_fetch would pick up ids of the
    // second. The chunk numbers start again at 0 for each fetch.
    ws->send_text(fetch({{"limit", 3}}).dump());
    ws->send_text(fetch({{"limit", 2}, {"offset", 5}}).dump());
    auto first = read_fetch(*ws);
    auto second = read_fetch(*ws);
    EXPECT_EQ(first.ids, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(first.chunks, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(second.ids, (std::vector<std::int64_t>{6, 7}));
    EXPECT_EQ(second.chunks, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(second.closing["totalRows"], 2);
}

TEST_F(DbSocket, ASessionClosedAfterTheSocketStartedAnswersConnectionClosed) {
    auto id = sqlite_with_rows(3);
    auto ws = connect(id);
    // The pong shows that the socket had found its session before the DELETE is sent. Otherwise
    // the close might come first, and the socket would answer "connection not open" and end.
    expect_quiet(*ws);
    auto closed = client->send({"DELETE", "/api/db/connections/" + id + "/sessions/" + id, {}, std::nullopt});
    EXPECT_EQ(closed.status, 204u);
    // A fetch with limit 0 has no rows to read, but it must report the closed session just as one
    // with limit 5 does. The socket itself stays open after both.
    for (int limit : {0, 5}) {
        ws->send_text(fetch({{"limit", limit}}).dump());
        EXPECT_EQ(next(*ws), json({{"type", "query-error"}, {"message", "connection closed"}}));
        expect_quiet(*ws);
    }
}

TEST_F(DbSocket, ClosingTheSocketMidFetchLeavesTheSessionUsable) {
    auto id = sqlite_with_rows(3000);
    {
        auto ws = connect(id);
        ws->send_text(fetch({}).dump());
        for (int i = 0; i < 8; ++i) next(*ws);  // four chunks and their progress; then it waits
        ws->close();
    }
    // A new socket on the same session: had the abandoned fetch kept the handle, this one would
    // get no rows.
    auto ws = connect(id);
    ws->send_text(fetch({{"limit", 2}}).dump());
    EXPECT_EQ(read_fetch(*ws).closing["totalRows"], 2);
}

// The browser leaves while a page statement runs: the statement is stopped
// on the server, and the session answers its next query at once.
TEST_F(DbSocket, ClosingTheSocketStopsTheRunningPageStatementOnTheServer) {
    // The list holds functions and not finished views, so each engine's connections and view are
    // made when its turn comes.
    const std::vector<std::function<SlowView()>> engines = {[this] { return postgres_slow_view(); },
                                                            [this] { return mariadb_slow_view(); },
                                                            [this] { return sqlite_slow_view(); }};
    for (const auto& slow_view : engines) {
        const SlowView view = slow_view();
        SCOPED_TRACE(view.name);
        {
            auto ws = connect(view.id);
            ws->send_text(fetch({{"table", "slow_view"}}).dump());
            // The socket may be closed only once the statement is seen running. Closed earlier, it
            // might leave nothing on the server to stop, and the test would pass without showing
            // anything.
            ASSERT_TRUE(test::eventually(view.running));
            ws->close();
        }
        // The statement would run for half a minute more.
        const auto asked = std::chrono::steady_clock::now();
        auto answer = post("/api/db/connections/" + view.id + "/query", {{"sql", "SELECT 5"}});
        // The query uses the session whose handle the slow statement held. If that statement ran
        // on, the answer would take about half a minute, so ten seconds separates the two outcomes
        // clearly.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
        ASSERT_EQ(answer.status, 200u) << answer.body;
        EXPECT_EQ(json::parse(answer.body)["resultSets"][0]["rows"], json::parse("[[5]]"));
        // A quick answer does not yet show that the work ended, since a client can drop a
        // statement that its server goes on running. This looks from outside the session until the
        // statement is gone.
        EXPECT_TRUE(test::eventually([&] { return !view.running(); }, std::chrono::seconds(10)));
        EXPECT_EQ(post("/api/db/connections/" + view.id + "/query", {{"sql", "DROP VIEW slow_view"}}).status, 200u);
    }
}

TEST_F(DbSocket, PostgresTableWithAQuotedName) {
    const auto& pg = test::postgres_server();
    auto id = open(create(server_connection("postgres", pg)));
    // The process id in the name keeps test runs that share the server from using the same table.
    const std::string table = "Ws \"Mixed\" " + std::to_string(::getpid());
    // The same name as SQL needs it, with the inner quotes doubled. The fetch messages carry the
    // plain form, and the socket has to do the quoting itself.
    const std::string quoted = "\"Ws \"\"Mixed\"\" " + std::to_string(::getpid()) + "\"";
    auto made = post("/api/db/connections/" + id + "/query",
                     {{"sql", "DROP TABLE IF EXISTS " + quoted + "; CREATE TABLE " + quoted +
                                  " (id integer PRIMARY KEY, label text); INSERT INTO " + quoted +
                                  " SELECT i, 'row ' || i FROM generate_series(1, 1100) AS i"}});
    ASSERT_EQ(made.status, 200u) << made.body;

    auto ws = connect(id);
    // Filter and sort work together here: of 1100 rows the 1050 with ids up to 1050 remain,
    // highest first, in chunks of 500, 500 and 50.
    ws->send_text(fetch({{"table", table}, {"sort", "id:desc"}, {"filter", "id:lte:1050"}}).dump());
    auto got = read_fetch(*ws);
    EXPECT_EQ(got.progress, (std::vector<std::uint64_t>{500, 1000, 1050}));
    EXPECT_EQ(got.columns, (std::vector<std::string>{"id", "label"}));
    ASSERT_FALSE(got.ids.empty());
    EXPECT_EQ(got.ids.front(), 1050);
    EXPECT_EQ(got.closing["totalRows"], 1050);

    // The part before the dot is read as the schema, although the table name itself has spaces and
    // quotes. Skipping 1090 of the 1100 rows leaves the ids 1091 to 1100.
    ws->send_text(fetch({{"table", "public." + table}, {"offset", 1090}, {"sort", "id"}}).dump());
    EXPECT_EQ(read_fetch(*ws).ids,
              (std::vector<std::int64_t>{1091, 1092, 1093, 1094, 1095, 1096, 1097, 1098, 1099, 1100}));
    // The table lives on the server and not in the test's folder, so it has to be dropped by hand.
    post("/api/db/connections/" + id + "/query", {{"sql", "DROP TABLE " + quoted}});
}

}  // namespace
}  // namespace kestrova::routes::db
