/*
 * Follows edits of table rows through the HTTP route, from reading the query and body, through the
 * safe mode decision and the confirmation token, to the statements that run. The SQLite tests give
 * each connection a file of its own and read it back past the application, so a refused request
 * can be told from one that ran. One test calls the handler directly, because it has to move the
 * clock of the token store. The last fixture repeats the main path on PostgreSQL and MariaDB,
 * where the SQL and the treatment of duplicate rows differ.
 */
#include "routes/db/edit_routes.hpp"

#include "db/driver/mysql.hpp"
#include "db/driver/postgres.hpp"
#include "db/edit/confirm_tokens.hpp"
#include "db/manager.hpp"
#include "edit_route_fixture.hpp"
#include "routes/db/data.hpp"
#include "support/io_threads.hpp"

namespace kestrova::routes::db {
namespace {

using nlohmann::json;

// The rows read back as 1=one;2=two, the text that tests compare with when nothing may have
// changed.
const std::vector<std::string> keyed_table = {"CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)",
                                              "INSERT INTO t VALUES (1, 'one'), (2, 'two')"};

json update_v(int id, const std::string& value) {
    return {{"edits", {{{"pkValues", {{"id", id}}}, {"set", {{"v", value}}}}}}};
}

class EditRoute : public test::EditRouteApp {
protected:
    // Gives the table as text, such as 1=one;2=two, with a dash for a null v. The path comes from
    // the live settings, where the id leads to the file that sqlite_connection made.
    std::string rows(const std::string& id) {
        // Read back through a second connection to the same file.
        sqlite3* db = nullptr;
        auto doc = app->live();
        for (const auto& c : doc.databaseConnections)
            if (c.id == id) sqlite3_open(c.filePath->c_str(), &db);
        std::string out;
        sqlite3_exec(
            db, "SELECT id || '=' || ifnull(v, '-') FROM t ORDER BY id",
            [](void* text, int, char** cells, char**) {
            auto& s = *static_cast<std::string*>(text);
            s += (s.empty() ? "" : ";") + std::string(cells[0]);
            return 0;
            },
            &out, nullptr);
        sqlite3_close(db);
        return out;
    }
};

// The status tells what was refused: 400 for a query or body that can't be parsed, 415 for a
// content type that isn't JSON, 422 for valid JSON of the wrong shape. The case with an empty
// preview value and the body { reports the query, so the query is read before the body.
TEST_F(EditRoute, QueryAndBodyReadersRefuseWithTheFrameworksStatuses) {
    const auto id = sqlite_connection(keyed_table, {{"safeMode", "off"}});
    struct Case {
        std::string query;
        std::string body;
        std::optional<std::string> content_type;
        unsigned status;
        std::string text;  // part of the answer
    };
    const std::string ok = R"j({"edits":[]})j";
    // The two accepted cases at the end mark the limits. Extra fields and query keys are ignored,
    // confirmToken and values may be null while pkValues may not, and a content type may carry a
    // charset or end in +json. The update there names id 9, which matches no row, so the table
    // stays as it was.
    const std::vector<Case> cases = {
        {"?preview=1", ok, "application/json", 400, "Failed to deserialize query string"},
        {"?preview=TRUE", ok, "application/json", 400, ""},
        {"?preview", ok, "application/json", 400, ""},
        {"?preview=", "{", "application/json", 400, "query string"},
        {"?preview=true&preview=true", ok, "application/json", 400, "duplicate field `preview`"},
        {"", ok, "text/plain", 415, "Content-Type"},
        {"", ok, std::nullopt, 415, ""},
        {"", "{", "application/json", 400, "Failed to parse"},
        {"", R"j({"edits":[]} x)j", "application/json", 400, ""},
        {"", "", "application/json", 400, ""},
        {"", "[]", "application/json", 422, ""},
        {"", "{}", "application/json", 422, "missing field `edits`"},
        {"", R"j({"edits":[],"edits":[]})j", "application/json", 422, "duplicate field `edits`"},
        {"", R"j({"edits":{}})j", "application/json", 422, ""},
        {"", R"j({"edits":[1]})j", "application/json", 422, ""},
        {"", R"j({"edits":[null]})j", "application/json", 422, ""},
        {"", R"j({"edits":[{"kind":"Update"}]})j", "application/json", 422, ""},
        {"", R"j({"edits":[{"pkValues":null}]})j", "application/json", 422, ""},
        {"", R"j({"edits":[{"rowFull":[]}]})j", "application/json", 422, ""},
        {"", R"j({"edits":[{"values":5}]})j", "application/json", 422, ""},
        {"", R"j({"edits":[{"set":{},"set":{}}]})j", "application/json", 422, "duplicate field `set`"},
        {"", R"j({"edits":[],"confirmToken":5})j", "application/json", 422, ""},
        {"", R"j({"edits":[],"confirmToken":null,"table":1})j", "application/json; charset=utf-8", 200, "\"ok\""},
        {"?preview=false&other=1",
         R"j({"edits":[{"column":1,"values":null,"kind":"update","set":{"v":"x"},"pkValues":{"id":9}}]})j",
         "application/vnd.kestrova+json", 200, "\"ok\""},
    };
    for (const auto& c : cases) {
        auto res = post("/api/db/connections/" + id + "/tables/t/edit" + c.query, c.body, c.content_type);
        EXPECT_EQ(res.status, c.status) << c.query << " " << c.body << ": " << res.text;
        EXPECT_NE(res.text.find(c.text), std::string::npos) << c.query << " " << c.body << ": " << res.text;
    }
    EXPECT_EQ(rows(id), "1=one;2=two");
}

// One op of each kind shows the order of the params: in the update the new value comes first and
// the key last, so "uno" and then 1. The same body without the preview flag is refused.
TEST_F(EditRoute, APreviewAnswersThePlanAndRunsNothingEvenWhenReadOnly) {
    const auto id = sqlite_connection(keyed_table, {{"safeMode", "read-only"}});
    const json body = {{"edits",
                        {{{"pkValues", {{"id", 1}}}, {"set", {{"v", "uno"}}}},
                         {{"kind", "insert"}, {"values", {{"id", 3}, {"v", nullptr}}}},
                         {{"kind", "delete"}, {"pkValues", {{"id", 2}}}}}}};
    auto preview = edit(id, "t", body, "?preview=true");
    ASSERT_EQ(preview.status, 200u) << preview.text;
    EXPECT_EQ(preview.text, R"j({"preview":{"strategy":"primary-key","statements":[)j"
                            R"j({"sql":"UPDATE \"t\" SET \"v\" = ? WHERE \"id\" = ?","params":["uno",1]},)j"
                            R"j({"sql":"INSERT INTO \"t\" (\"id\", \"v\") VALUES (?, ?)","params":[3,null]},)j"
                            R"j({"sql":"DELETE FROM \"t\" WHERE \"id\" = ?","params":[2]}],"warning":null}})j");
    auto refused = edit(id, "t", body);
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.text,
              R"j({"error":"ReadOnly mode: writes are blocked","outcome":"rejected","safeMode":"read-only"})j");
    EXPECT_EQ(rows(id), "1=one;2=two");

    // A preview still validates the ops: one without anything to set is an error.
    auto bad = edit(id, "t", {{"edits", {json::object()}}}, "?preview=true");
    EXPECT_EQ(bad.status, 400u);
    EXPECT_EQ(bad.body, json({{"error", "invalid input: edit op has empty SET map"}}));
    auto empty = edit(id, "t", {{"edits", json::array()}});
    EXPECT_EQ(empty.status, 200u) << empty.text;  // nothing to refuse
}

// A production environment raises off and confirm-destructive to asking, whatever the letter case
// of the name, but read-only still refuses outright. The name has to match in full: prod and
// Production count, prod-eu doesn't.
TEST_F(EditRoute, EachSafeModeLetsRunAsksOrRefuses) {
    struct Case {
        json connection;
        unsigned status;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {{{"safeMode", "off"}}, 200, "ok"},
        {{{"safeMode", "confirm-destructive"}}, 200, "ok"},
        {{{"safeMode", "strict"}}, 409, "requires-confirmation"},
        {{{"safeMode", "read-only"}}, 403, "rejected"},
        {{{"safeMode", "off"}, {"environment", "Production"}}, 409, "requires-confirmation"},
        {{{"safeMode", "off"}, {"environment", "prod-eu"}}, 200, "ok"},
        {{{"safeMode", "confirm-destructive"}, {"environment", "prod"}}, 409, "requires-confirmation"},
        {{{"safeMode", "read-only"}, {"environment", "PROD"}}, 403, "rejected"},
        {json::object(), 200, "ok"},  // the default: confirm-destructive
    };
    for (const auto& c : cases) {
        // A new file for each case, so an update that ran in one can't show up in the next.
        const auto id = sqlite_connection(keyed_table, c.connection);
        auto res = edit(id, "t", update_v(1, "uno"));
        EXPECT_EQ(res.status, c.status) << c.connection << res.text;
        EXPECT_EQ(res.body.value("outcome", ""), c.outcome) << c.connection;
        EXPECT_EQ(rows(id), c.status == 200 ? "1=uno;2=two" : "1=one;2=two") << c.connection;
    }
}

// A strict connection answers a write with 409, a token and a preview. Sending the same edits
// again with that token runs them, and the added confirmToken field doesn't count as a difference
// between the two bodies.
TEST_F(EditRoute, AConfirmedRequestRunsOnceAndOnlyAsConfirmed) {
    const auto id = sqlite_connection(keyed_table, {{"safeMode", "strict"}});
    const json body = {
        {"edits",
         {{{"pkValues", {{"id", 1}}}, {"set", {{"v", "a"}}}}, {{"pkValues", {{"id", 2}}}, {"set", {{"v", "b"}}}}}}};
    auto asked = edit(id, "t", body);
    ASSERT_EQ(asked.status, 409u) << asked.text;
    const std::string token = asked.body.value("confirmToken", "");
    EXPECT_EQ(token.size(), 36u);
    // There is one reason for each op that needs confirming, so two updates give the same sentence
    // twice.
    json expected = {
        {"outcome", "requires-confirmation"},
        {"confirmToken", token},
        {"reasons", {"Strict mode: writes require confirmation", "Strict mode: writes require confirmation"}},
        {"preview", edit(id, "t", body, "?preview=true").body["preview"]},
        {"safeMode", "strict"}};
    EXPECT_EQ(asked.body, expected);

    // A token for these edits does not confirm others, and is gone afterwards.
    json other = body;
    other["edits"][1]["set"]["v"] = "DROP";
    other["confirmToken"] = token;
    auto wrong = edit(id, "t", other);
    EXPECT_EQ(wrong.status, 403u);
    EXPECT_EQ(wrong.text, R"j({"error":"invalid or expired confirmation token","outcome":"rejected"})j");
    json confirmed = body;
    confirmed["confirmToken"] = token;
    EXPECT_EQ(edit(id, "t", confirmed).status, 403u);
    EXPECT_EQ(rows(id), "1=one;2=two");

    const std::string fresh = edit(id, "t", body).body.value("confirmToken", "");
    confirmed["confirmToken"] = fresh;
    auto ran = edit(id, "t", confirmed);
    ASSERT_EQ(ran.status, 200u) << ran.text;
    EXPECT_EQ(ran.text, R"j({"outcome":"ok","result":{"strategy":"primary-key","outcomes":[)j"
                        R"j({"index":0,"rowsAffected":1,"error":null},{"index":1,"rowsAffected":1,"error":null}],)j"
                        R"j("totalRowsAffected":2},"safeMode":"strict"})j");
    EXPECT_EQ(rows(id), "1=a;2=b");
    EXPECT_EQ(edit(id, "t", confirmed).status, 403u);  // used up
}

// The order matters: the token comes from strict, goes to off first, and must still work on strict
// afterwards. Were it spent on the connection that needs none, the last edit would get 403.
TEST_F(EditRoute, ATokenSentWhenNoneIsNeededIsIgnoredAndNotConsumed) {
    const auto strict = sqlite_connection(keyed_table, {{"safeMode", "strict"}});
    const auto off = sqlite_connection(keyed_table, {{"safeMode", "off"}});
    json body = update_v(1, "x");
    const std::string token = edit(strict, "t", body).body.value("confirmToken", "");
    body["confirmToken"] = token;
    EXPECT_EQ(edit(off, "t", body).status, 200u);
    EXPECT_EQ(edit(strict, "t", body).status, 200u);
    EXPECT_EQ(rows(strict), "1=x;2=two");
}

TEST_F(EditRoute, ATokenOlderThanSixtySecondsIsRefused) {
    const auto id = sqlite_connection(keyed_table, {{"safeMode", "strict"}});
    // The token store reads this variable through the captured reference, so adding to it makes
    // tokens age without waiting.
    kestrova::db::edit::ConfirmTokenStore::Clock::time_point now{std::chrono::hours(5)};
    // The context shares settings, secrets and manager with the application, so the connection
    // saved through the route is found; the token store is the test's own.
    auto ctx = std::make_shared<EditContext>();
    ctx->db.settings = app->state().settings;
    ctx->db.secrets = app->state().secret_store;
    ctx->db.manager = app->state().db_manager;
    ctx->confirm_tokens = std::make_shared<kestrova::db::edit::ConfirmTokenStore>([&] { return now; });
    auto call = [&](const json& body) {
        auto req = http::Request::make("POST", "/api/db/connections/" + id + "/tables/t/edit", body.dump());
        req.headers.set("content-type", "application/json");
        // No router runs here, so the path parameters it would have taken from the URL are filled
        // in by hand.
        req.params = {{"id", id}, {"t", "t"}};
        auto res = kestrova::test::run_task([&]() { return apply_edits(*ctx, req); });
        return std::pair{res.status, json::parse(res.body_text())};
    };
    json body = update_v(2, "late");
    auto [status, asked] = call(body);
    ASSERT_EQ(status, 409u);
    body["confirmToken"] = asked["confirmToken"];
    now += std::chrono::seconds(61);
    auto [late, refused] = call(body);
    EXPECT_EQ(late, 403u);
    EXPECT_EQ(refused["error"], "invalid or expired confirmation token");
    // With a stale token the request is refused and not asked about again; leaving the token out
    // starts over and gives a new one.
    body.erase("confirmToken");
    auto [again, reissued] = call(body);
    EXPECT_EQ(again, 409u);
    EXPECT_NE(reissued["confirmToken"], asked["confirmToken"]);
    body["confirmToken"] = reissued["confirmToken"];
    // The second token was issued at 61 seconds and is now exactly 60 seconds old. It is still
    // accepted, so the limit itself is included.
    now += std::chrono::seconds(60);
    EXPECT_EQ(call(body).first, 200u);
    EXPECT_EQ(rows(id), "1=one;2=late");
}

// The ops share one fate: the unknown column in the second undoes the change of the first, so the
// total is 0 and both rows stay. The request still gets 200, with the error in the outcome of the
// op that failed.
TEST_F(EditRoute, UnknownColumnsAndFailingOpsRollBackWithTheOpsError) {
    const auto id = sqlite_connection(keyed_table, {{"safeMode", "off"}});
    const json body = {{"edits",
                        {{{"pkValues", {{"id", 1}}}, {"set", {{"v", "changed"}}}},
                         {{"pkValues", {{"id", 2}}}, {"set", {{"nope", 1}}}}}}};
    auto res = edit(id, "t", body);
    ASSERT_EQ(res.status, 200u) << res.text;
    EXPECT_EQ(res.body["result"]["outcomes"][1]["error"], "driver error: sqlite update: no such column: nope");
    EXPECT_EQ(res.body["result"]["totalRowsAffected"], 0);
    EXPECT_EQ(rows(id), "1=one;2=two");
}

TEST_F(EditRoute, UnknownConnectionsAreNotFound) {
    auto missing = edit("nope", "t", update_v(1, "x"));
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, json({{"error", "connection not found"}}));
}

// The real servers: the preview shows what then runs, also without a key.
class EditRouteOnServers : public test::EditRouteApp {
protected:
    // Runs statements on the session's engine, outside the routes; the rows of the last one.
    std::vector<kestrova::db::driver::SqlTextRow> run_sql(const std::string& id,
                                                          const std::vector<std::string>& statements) {
        // Works on a session that exists already, so callers send a request to the route before
        // their first call.
        auto session = app->state().db_manager->get_session(id);
        EXPECT_TRUE(session);
        auto handle = kestrova::test::run_task([&]() { return session->lock_handle(); });
        std::unique_ptr<kestrova::db::driver::SqlTransaction> t;
        // The connection has to belong to one of these two engines; with another, t would stay
        // null.
        if (auto* pg = std::get_if<std::shared_ptr<kestrova::db::driver::PostgresPool>>(&*handle))
            t = std::move(*(*pg)->begin());
        if (auto* my = std::get_if<std::shared_ptr<kestrova::db::driver::MySqlPool>>(&*handle))
            t = std::move(*(*my)->begin());
        std::vector<kestrova::db::driver::SqlTextRow> rows;
        for (const auto& sql : statements) {
            if (sql.starts_with("SELECT")) {
                // A failed query leaves rows as they were, so the caller sees the failure in its
                // comparison.
                rows = t->query(sql).value_or(rows);
            } else {
                auto done = t->execute(sql, {});
                EXPECT_TRUE(done) << sql << ": " << done.error().text;
            }
        }
        EXPECT_TRUE(t->commit());
        return rows;
    }
};

// The table holds the row (1, x) twice and has no key, so the edit matches by all column values.
// MariaDB's LIMIT 1 changes one of the two, giving 1x1z2y, while PostgreSQL keeps 1x1x2y. The
// request gets 200 on both, and the row total tells them apart.
TEST_F(EditRouteOnServers, PreviewsMatchWhatRunsWithoutAKeyOnPostgresAndMariaDb) {
    struct Engine {
        std::string driver;
        const kestrova::test::DbServer& server;
        std::string table;
        std::string update_sql;
        std::string rows_after;
    };
    const std::vector<Engine> engines = {
        // PostgreSQL cannot stop at one of two equal rows, so the edit is refused as a whole.
        {"postgres", kestrova::test::postgres_server(), "public.edit_route_loose",
         R"j(UPDATE "public"."edit_route_loose" SET "b" = $1 WHERE "a" = $2 AND "b" = $3)j", "1x1x2y"},
        {"mariadb", kestrova::test::mariadb_server(), "edit_route_loose",
         "UPDATE `edit_route_loose` SET `b` = ? WHERE `a` = ? AND `b` = ? LIMIT 1", "1x1z2y"},
    };
    for (const auto& e : engines) {
        SCOPED_TRACE(e.driver);
        const auto id = server_connection(e.driver, e.server, {{"safeMode", "off"}});
        // Carries no edits; it is sent so that the route opens the session run_sql looks up.
        ASSERT_EQ(edit(id, e.table, {{"edits", json::array()}}, "?preview=true").status, 200u);
        run_sql(id,
                {"DROP TABLE IF EXISTS edit_route_loose", "CREATE TABLE edit_route_loose (a integer, b varchar(10))",
                 "INSERT INTO edit_route_loose VALUES (1, 'x'), (1, 'x'), (2, 'y')"});
        // Here rowFull gives the old value of every column for the WHERE, and set gives the new
        // one. The params are thus z for the SET, then 1 and x for the match.
        const json update = {{"edits", {{{"rowFull", {{"a", 1}, {"b", "x"}}}, {"set", {{"b", "z"}}}}}}};
        auto preview = edit(id, e.table, update, "?preview=true");
        ASSERT_EQ(preview.status, 200u) << preview.text;
        EXPECT_EQ(preview.body["preview"]["strategy"], "all-columns-where");
        EXPECT_EQ(preview.body["preview"]["statements"][0]["sql"], e.update_sql);
        EXPECT_EQ(preview.body["preview"]["statements"][0]["params"], json({"z", 1, "x"}));
        EXPECT_EQ(preview.body["preview"]["warning"],
                  "Table has no primary key; using all-column WHERE match. This is slow on large tables and may "
                  "match multiple rows if duplicates exist.");
        auto ran = edit(id, e.table, update);
        ASSERT_EQ(ran.status, 200u) << ran.text;
        std::string after;
        // Sorted by a and b, so the changed row z comes after its unchanged twin x whichever of
        // the two was picked.
        for (const auto& row : run_sql(id, {"SELECT a, b FROM edit_route_loose ORDER BY a, b"}))
            after += row.at(0).value_or("-") + row.at(1).value_or("-");
        EXPECT_EQ(after, e.rows_after) << ran.text;
        EXPECT_EQ(ran.body["result"]["totalRowsAffected"], e.rows_after == "1x1z2y" ? 1 : 0);
    }
}

// Both schemas hold a table items, but in aaa_first the key is x. Were the key looked up by table
// name alone, it could come out as x, which pkValues doesn't contain, and the expected WHERE on id
// would be lost.
TEST_F(EditRouteOnServers, ABareTableNameKeepsItsPrimaryKeyOnPostgresAndMariaDb) {
    struct Engine {
        std::string driver;
        const kestrova::test::DbServer& server;
        std::vector<std::string> decoy;  // the same name with another key, in a schema that sorts first
        std::string update_sql;
    };
    const std::vector<Engine> engines = {
        {"postgres",
         kestrova::test::postgres_server(),
         {"DROP SCHEMA IF EXISTS aaa_first CASCADE", "CREATE SCHEMA aaa_first",
          "CREATE TABLE aaa_first.items (x integer PRIMARY KEY, id integer, v text)"},
         R"j(UPDATE "items" SET "v" = $1 WHERE "id"::text = $2::text)j"},
        {"mariadb",
         kestrova::test::mariadb_server(),
         {"DROP DATABASE IF EXISTS aaa_first", "CREATE DATABASE aaa_first",
          "CREATE TABLE aaa_first.items (x integer PRIMARY KEY, id integer, v text)"},
         "UPDATE `items` SET `v` = ? WHERE `id` = ?"},
    };
    for (const auto& e : engines) {
        SCOPED_TRACE(e.driver);
        const auto id = server_connection(e.driver, e.server, {{"safeMode", "off"}});
        ASSERT_EQ(edit(id, "items", {{"edits", json::array()}}, "?preview=true").status, 200u);
        // The decoy is made first and the real table after it. The latter is created without a
        // schema name, so it lands in the connection's default one, where the bare name in the
        // edit must also lead.
        auto setup = e.decoy;
        for (const char* sql : {"DROP TABLE IF EXISTS items", "CREATE TABLE items (id integer PRIMARY KEY, v text)",
                                "INSERT INTO items VALUES (1, 'one'), (2, 'two')"})
            setup.emplace_back(sql);
        run_sql(id, setup);
        const json update = {{"edits", {{{"pkValues", {{"id", 2}}}, {"set", {{"v", "deux"}}}}}}};
        auto preview = edit(id, "items", update, "?preview=true");
        ASSERT_EQ(preview.status, 200u) << preview.text;
        EXPECT_EQ(preview.body["preview"]["strategy"], "primary-key");
        EXPECT_EQ(preview.body["preview"]["statements"][0]["sql"], e.update_sql);
        // Passes both for a null warning and for none at all.
        EXPECT_EQ(preview.body["preview"].value("warning", json()), json());
        auto ran = edit(id, "items", update);
        ASSERT_EQ(ran.status, 200u) << ran.text;
        std::string after;
        for (const auto& row : run_sql(id, {"SELECT id, v FROM items ORDER BY id"}))
            after += row.at(0).value_or("-") + "=" + row.at(1).value_or("-") + ";";
        EXPECT_EQ(after, "1=one;2=deux;");
    }
}

}  // namespace
}  // namespace kestrova::routes::db
