/*
 * Drives the browse routes over HTTP against a real application and checks status and body for
 * each kind of database. A test first prepares its data directly, in an SQLite file, on a test
 * server or in a fake MongoDB, then saves a connection through the API and uses the returned id in
 * its targets. Whole bodies are compared where the test controls the data; on shared servers,
 * listings of databases and tables are only searched for expected names. The PostgreSQL, MariaDB
 * and Redis tests need their servers to be running.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "db/connection.hpp"
#include "db/driver/mysql.hpp"
#include "db/driver/postgres.hpp"
#include "db/secret_store.hpp"
#include "routes/db/memory_secrets.hpp"
#include "settings/app_settings.hpp"
#include "support/db_fake_mongo.hpp"
#include "support/db_servers.hpp"
#include "support/fake_credential_store.hpp"
#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace kestrova::routes::db {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Runs a script of one or more statements on the file, which SQLite creates if it does not exist.
// A failing statement is reported with SQLite's own message but does not stop the test.
void run_sqlite(const std::filesystem::path& file, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    char* message = nullptr;
    // The message stays null on success, and streaming a null char pointer is not allowed, hence
    // the fallback to an empty text.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    // SQLite allocates the message, so it must be released with sqlite3_free, which accepts null.
    sqlite3_free(message);
    sqlite3_close(db);
}

// The application with saved connections to an SQLite file and to the test servers.
class BrowseRoutes : public testing::Test {
protected:
    // Each test gets a new application with its own folders and credential store, so connections
    // saved by one test are not seen by another.
    BrowseRoutes() {
        test::TestAppOptions options;
        app = std::make_unique<test::TestApp>(test::with_memory_secrets(keys.path(), store, std::move(options)));
    }

    // Saves a connection through the API and returns its id. A status other than 201 is reported
    // without stopping, but the conversion of a missing id to a string then throws and ends the
    // test.
    std::string create(const json& body) {
        auto res = app->client().send(test::json_request("POST", "/api/db/connections", body.dump()));
        EXPECT_EQ(res.status, 201u) << res.body;
        return json::parse(res.body)["id"];
    }
    // Builds the SQLite fixture and saves a connection to it. The users get ids 1 to 3 in the
    // order of insertion. The second table has a dot in its name to test how qualifiers are split,
    // and the view is there to be left out of listings. Call it once per test: a second call would
    // find the tables already present in the same file.
    std::string sqlite_connection() {
        const auto file = folder.path() / "browse.sqlite";
        run_sqlite(file,
                   "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x');"
                   "INSERT INTO users (name) VALUES ('ann'), ('bob'), ('cy');"
                   "CREATE TABLE \"my.table\" (v TEXT REFERENCES users(id));"
                   "CREATE VIEW names AS SELECT name FROM users;");
        return create({{"name", "lite"}, {"driver", "sqlite"}, {"filePath", file.string()}});
    }
    // Saves a connection to a server, using the driver's name as the connection's name too.
    std::string server_connection(const std::string& driver, const test::DbServer& server) {
        json body = {{"name", driver}, {"driver", driver}, {"host", server.host}, {"port", server.port}};
        // An empty user, database or password is left out of the request instead of being sent as
        // "". The MongoDB test relies on this for all three, the Redis test for the user.
        if (!server.user.empty()) body["username"] = server.user;
        if (!server.database.empty()) body["database"] = server.database;
        if (!server.password.empty()) body["password"] = server.password;
        return create(body);
    }
    test::HttpResponse get(const std::string& target) { return app->client().get(target); }
    // Fits only JSON bodies: parsing throws on plain text, such as the refusal of an unreadable
    // query string. A JSON object without "error" gives an empty text.
    static std::string error_of(const test::HttpResponse& res) { return json::parse(res.body).value("error", ""); }

    // Members are destroyed in reverse order, so the application goes first, while its folders and
    // credential store still exist. Keep `app` last.
    test::TempDir keys;
    test::TempDir folder;
    test::FakeCredentialStore store;
    std::unique_ptr<test::TestApp> app;
};

// Compares whole bodies, so the key order, the effective offset and limit, and the "hasMore" flag
// are fixed together.
TEST_F(BrowseRoutes, DataPagesAnswerTheWindowInTheirKeyOrder) {
    const std::string base = "/api/db/connections/" + sqlite_connection() + "/tables/";
    struct Case {
        std::string target;
        std::string body;
    };
    // The limit is 300 by default and is cut to 1000 when larger, and the answer shows the value
    // used. With limit 0 there are no rows, but "hasMore" is true because rows exist. An offset
    // past the end yields no columns either. The unsafe sort key "my col" is dropped and "id"
    // still applies. Counting heeds the filter but not sort, limit or offset: ids from 2 up give 2
    // even with offset 5.
    const std::vector<Case> cases = {
        {"users/data",
         R"({"columns":["id","name"],"rows":[[1,"ann"],[2,"bob"],[3,"cy"]],"offset":0,"limit":300,"hasMore":false})"},
        {"users/data?limit=5000&page=2",
         R"({"columns":["id","name"],"rows":[[1,"ann"],[2,"bob"],[3,"cy"]],"offset":0,"limit":1000,"hasMore":false})"},
        {"users/data?limit=0", R"({"columns":["id","name"],"rows":[],"offset":0,"limit":0,"hasMore":true})"},
        {"users/data?limit=%2B1&offset=1",
         R"({"columns":["id","name"],"rows":[[2,"bob"]],"offset":1,"limit":1,"hasMore":true})"},
        {"users/data?offset=9", R"({"columns":[],"rows":[],"offset":9,"limit":300,"hasMore":false})"},
        {"users/data?sort=name%3Adesc&filter=id%3Agte%3A2",
         R"({"columns":["id","name"],"rows":[[3,"cy"],[2,"bob"]],"offset":0,"limit":300,"hasMore":false})"},
        {"users/data?sort=my+col%3Adesc,id%3Adesc&filter=",
         R"({"columns":["id","name"],"rows":[[3,"cy"],[2,"bob"],[1,"ann"]],"offset":0,"limit":300,"hasMore":false})"},
        {"users/data?filter=name%3Ain%3Aann%7Ccy,id%3Alt%3A3",
         R"({"columns":["id","name"],"rows":[[1,"ann"]],"offset":0,"limit":300,"hasMore":false})"},
        {"main.my.table/data", R"({"columns":[],"rows":[],"offset":0,"limit":300,"hasMore":false})"},
        {"users/count", R"({"count":3})"},
        {"users/count?filter=id%3Agte%3A2&sort=id&limit=1&offset=5", R"({"count":2})"},
        {"users/count?filter=name%3Acontains%3Azz", R"({"count":0})"},
    };
    for (const auto& c : cases) {
        auto res = get(base + c.target);
        EXPECT_EQ(res.status, 200u) << c.target << ": " << res.body;
        EXPECT_EQ(res.body, c.body) << c.target;
    }
}

// Separates the two kinds of failure: a filter that cannot be read or applied answers 400, while
// an error raised by the database itself, such as an unknown table or column, answers 500 with the
// driver's text.
TEST_F(BrowseRoutes, BadRequestsAnswerTheirStatusAndText) {
    const std::string id = sqlite_connection();
    const std::string base = "/api/db/connections/" + id + "/tables/";
    struct Case {
        std::string target;
        unsigned status;
        std::string error;
    };
    // The operator "between" needs two bounds joined by "|", so the lone "1" is refused. The
    // operator "regex" is a known one, but this driver does not support it.
    const std::vector<Case> cases = {
        {"users/data?filter=name%3AEQ%3A1", 400, "unknown op: EQ"},
        {"users/data?filter=name", 400, "missing op"},
        {"users/data?filter=na%22me%3Aeq%3A1", 400, "unsafe column identifier: na\"me"},
        {"users/count?filter=id%3Abetween%3A1", 400, "invalid input: Between expects 'low|high'"},
        {"users/data?filter=name%3Aregex%3Aa", 400, "invalid input: regex filter not supported on this driver"},
        {"nope/data", 500, "driver error: no such table: nope"},
        {"nope/count", 500, "driver error: no such table: nope"},
        {"users/data?filter=nope%3Aeq%3A1", 500, "driver error: no such column: nope"},
    };
    for (const auto& c : cases) {
        auto res = get(base + c.target);
        EXPECT_EQ(res.status, c.status) << c.target << ": " << res.body;
        EXPECT_EQ(error_of(res), c.error) << c.target;
    }
    // These fail while the query string is being read. The body is plain text, not JSON, so it is
    // checked directly and not through error_of. Both routes must refuse alike, even though
    // counting makes no use of the limit or sort.
    for (std::string query : {"limit=-1", "limit=abc", "limit=", "limit=18446744073709551616", "limit=+20",
                              "filter=a%3Aeq%3A1&filter=b%3Aeq%3A2", "sort=a&sort=b"}) {
        for (std::string route : {"users/data?", "users/count?"}) {
            auto res = get(base + route + query);
            EXPECT_EQ(res.status, 400u) << query;
            EXPECT_TRUE(res.body.starts_with("Failed to deserialize query string")) << query << ": " << res.body;
        }
    }
    // The connection is looked up before the filter is read.
    for (std::string route : {"data", "count"}) {
        // The filter "x:foo" has an unknown operator and would answer 400 if it were read first;
        // the 404 proves the order.
        auto res = get("/api/db/connections/missing/tables/users/" + route + "?filter=x%3Afoo");
        EXPECT_EQ(res.status, 404u);
        EXPECT_EQ(res.body, R"({"error":"connection not found"})");
    }
}

TEST_F(BrowseRoutes, SqliteListings) {
    const std::string base = "/api/db/connections/" + sqlite_connection();
    EXPECT_EQ(get(base + "/databases").body, R"({"databases":["main"]})");
    // Table names carry the schema "main" and come sorted. The view "names" must not appear.
    EXPECT_EQ(get(base + "/tables").body, R"({"tables":["main.my.table","main.users"]})");
    // SQLite reports the primary key as nullable because the column was declared without NOT NULL.
    // The default is the SQL text of the expression, so its quotes are part of the value. Ordinals
    // start at 1.
    const std::string users =
        R"({"columns":[{"name":"id","dataType":"INTEGER","nullable":true,"defaultValue":null,"isPk":true,)"
        R"("ordinal":1,"characterMaxLength":null,"enumValues":null,"checkExpr":null,"foreignKey":null,"comment":null},)"
        R"({"name":"name","dataType":"TEXT","nullable":false,"defaultValue":"'x'","isPk":false,"ordinal":2,)"
        R"("characterMaxLength":null,"enumValues":null,"checkExpr":null,"foreignKey":null,"comment":null}]})";
    // The qualifier is not checked for SQLite: "other.users" gives the same columns as "users",
    // though no such schema exists.
    for (std::string table : {"users", "main.users", "other.users"})
        EXPECT_EQ(get(base + "/tables/" + table + "/columns").body, users) << table;
    // The name is split at its first dot, which leaves "my.table" as the table. Its only column
    // refers to users(id).
    auto dotted = json::parse(get(base + "/tables/main.my.table/columns").body);
    EXPECT_EQ(dotted["columns"][0]["foreignKey"],
              json({{"referencedSchema", "main"}, {"referencedTable", "users"}, {"referencedColumn", "id"}}));
    // Each of these finds nothing: a view, a name whose first part is taken for a schema (leaving
    // "table"), an empty table name, and a name that differs in letter case.
    for (std::string table : {"names", "my.table", "main.", "Users"})
        EXPECT_EQ(get(base + "/tables/" + table + "/columns").body, R"({"columns":[]})") << table;
}

// The fixture is made through a separate connection, which is closed before the application opens
// its own. It lives in a schema of its own, apart from one table in "public" that is needed to
// test bare names.
TEST_F(BrowseRoutes, PostgresListingsAndQualifiers) {
    const auto& server = test::postgres_server();
    {
        const auto record = test::server_record(settings::DbDriver::postgres, server, "fixture");
        auto handle = test::run_task([&]() { return kestrova::db::connect(record, server.password, std::nullopt); });
        ASSERT_TRUE(handle) << handle.error().display();
        // The pool is picked by its position in the handle: 0 for PostgreSQL here, 1 in the
        // MariaDB test. These numbers must follow the order of the drivers in the handle's type.
        auto& pool = *std::get<0>(*handle);
        // The order matters. The drops come first so that leftovers of an earlier run do not get
        // in the way; CASCADE removes everything in the schema, but the table in "public" needs
        // its own drop. The enum type must exist before the table that uses it, and the table
        // before its comment and rows.
        for (std::string sql :
             {"DROP SCHEMA IF EXISTS routes_browse CASCADE", "DROP TABLE IF EXISTS public.route_items",
              "CREATE SCHEMA routes_browse", "CREATE TYPE routes_browse.mood AS ENUM ('sad', 'happy')",
              "CREATE TABLE routes_browse.t (id int PRIMARY KEY, name varchar(20) NOT NULL DEFAULT 'x', "
              "parent int REFERENCES routes_browse.t(id), mood routes_browse.mood)",
              "COMMENT ON COLUMN routes_browse.t.name IS 'who'", "CREATE VIEW routes_browse.v AS SELECT 1 AS one",
              "CREATE TABLE public.route_items (k text)", "INSERT INTO routes_browse.t (id) VALUES (1), (2)"}) {
            auto done = pool.select(sql, {});
            // Later statements and checks depend on this one, so a failure ends the test with the
            // statement that caused it.
            ASSERT_TRUE(done) << sql << ": " << done.error().display();
        }
        test::run_task([&]() { return kestrova::db::close_handle(*handle); });
    }
    const std::string base = "/api/db/connections/" + server_connection("postgres", server);

    auto databases = json::parse(get(base + "/databases").body)["databases"].get<std::vector<std::string>>();
    // Other databases may exist on the server, so the test looks for its own name. The template
    // database must be left out.
    EXPECT_NE(std::ranges::find(databases, server.database), databases.end());
    EXPECT_EQ(std::ranges::find(databases, "template1"), databases.end());

    auto tables = json::parse(get(base + "/tables").body)["tables"].get<std::vector<std::string>>();
    EXPECT_TRUE(std::ranges::is_sorted(tables));
    EXPECT_NE(std::ranges::find(tables, "routes_browse.t"), tables.end());
    EXPECT_NE(std::ranges::find(tables, "public.route_items"), tables.end());
    // Views are not tables, so this one must be missing even though its schema is listed.
    EXPECT_EQ(std::ranges::find(tables, "routes_browse.v"), tables.end());

    auto columns = get(base + "/tables/routes_browse.t/columns");
    // An enum column has the type "USER-DEFINED", and its values keep the order of declaration,
    // "sad" before "happy", not the alphabetical one. The default includes the cast PostgreSQL
    // adds to it. Unlike in SQLite, the primary key is not nullable. The column "parent" refers to
    // its own table.
    EXPECT_EQ(columns.body,
              R"({"columns":[{"name":"id","dataType":"integer","nullable":false,"defaultValue":null,"isPk":true,)"
              R"("ordinal":1,"characterMaxLength":null,"enumValues":null,"checkExpr":null,"foreignKey":null,)"
              R"("comment":null},{"name":"name","dataType":"character varying","nullable":false,)"
              R"("defaultValue":"'x'::character varying","isPk":false,"ordinal":2,"characterMaxLength":20,)"
              R"("enumValues":null,"checkExpr":null,"foreignKey":null,"comment":"who"},{"name":"parent",)"
              R"("dataType":"integer","nullable":true,"defaultValue":null,"isPk":false,"ordinal":3,)"
              R"("characterMaxLength":null,"enumValues":null,"checkExpr":null,"foreignKey":{"referencedSchema":)"
              R"("routes_browse","referencedTable":"t","referencedColumn":"id"},"comment":null},{"name":"mood",)"
              R"("dataType":"USER-DEFINED","nullable":true,"defaultValue":null,"isPk":false,"ordinal":4,)"
              R"("characterMaxLength":null,"enumValues":["sad","happy"],"checkExpr":null,"foreignKey":null,)"
              R"("comment":null}]})");
    // A bare name resolves through the search path; a qualifier naming no schema finds nothing.
    EXPECT_EQ(json::parse(get(base + "/tables/route_items/columns").body)["columns"].size(), 1u);
    // The table "t" exists only in routes_browse, which is not on the search path, so the bare
    // name gives an empty list.
    EXPECT_EQ(get(base + "/tables/t/columns").body, R"({"columns":[]})");
    EXPECT_EQ(get(base + "/tables/routes_browse.v/columns").body, R"({"columns":[]})");
    // An unknown schema answers 404, while an unknown table or a view inside a reachable schema
    // answers with an empty list.
    auto missing_schema = get(base + "/tables/nope.t/columns");
    EXPECT_EQ(missing_schema.status, 404u);
    EXPECT_EQ(missing_schema.body, R"({"error":"table nope.t not found"})");

    // The fixture holds the ids 1 and 2, so the filter leaves one row.
    EXPECT_EQ(get(base + "/tables/routes_browse.t/count?filter=id%3Aeq%3A2").body, R"({"count":1})");
    // The same name that gives 404 for columns gives 500 here, since the error comes from the
    // query itself. Only the start of the server's message is compared.
    auto missing = get(base + "/tables/nope.t/data");
    EXPECT_EQ(missing.status, 500u);
    EXPECT_TRUE(error_of(missing).starts_with("driver error: relation \"nope.t\" does not exist")) << missing.body;
}

TEST_F(BrowseRoutes, MariaDbListings) {
    const auto& server = test::mariadb_server();
    {
        const auto record = test::server_record(settings::DbDriver::mariadb, server, "fixture");
        auto handle = test::run_task([&]() { return kestrova::db::connect(record, server.password, std::nullopt); });
        ASSERT_TRUE(handle) << handle.error().display();
        auto& pool = *std::get<1>(*handle);
        // The child refers to the parent by a foreign key, so it must be dropped first and created
        // last. The view is replaced in place and needs no drop.
        for (std::string sql :
             {"DROP TABLE IF EXISTS route_child", "DROP TABLE IF EXISTS route_parent",
              "CREATE TABLE route_parent (id int PRIMARY KEY)",
              "CREATE TABLE route_child (id int unsigned NOT NULL, label varchar(12) DEFAULT 'x' COMMENT 'shown', "
              "kind enum('a','b''c'), parent int, PRIMARY KEY (id), FOREIGN KEY (parent) REFERENCES route_parent(id))",
              "CREATE OR REPLACE VIEW route_view AS SELECT 1 AS one"}) {
            auto done = pool.select(sql, {});
            ASSERT_TRUE(done) << sql << ": " << done.error().display();
        }
        test::run_task([&]() { return kestrova::db::close_handle(*handle); });
    }
    const std::string base = "/api/db/connections/" + server_connection("mariadb", server);

    auto databases = json::parse(get(base + "/databases").body)["databases"].get<std::vector<std::string>>();
    EXPECT_NE(std::ranges::find(databases, server.database), databases.end());
    auto tables = json::parse(get(base + "/tables").body)["tables"].get<std::vector<std::string>>();
    // MariaDB tables are qualified with the name of their database. The server may hold other
    // tables, so only these two names are checked: the table must be present and the view absent.
    EXPECT_NE(std::ranges::find(tables, server.database + ".route_child"), tables.end());
    EXPECT_EQ(std::ranges::find(tables, server.database + ".route_view"), tables.end());

    // The type is the bare "int", without "unsigned". A nullable column with no default reports
    // the text "NULL", while the NOT NULL key reports a JSON null. The enum's length is that of
    // its longest value: "b'c" has 3 characters, once the doubled quote of the SQL literal is
    // undone. The database name is spliced in because it depends on the server.
    const std::string expected =
        R"({"columns":[{"name":"id","dataType":"int","nullable":false,"defaultValue":null,"isPk":true,"ordinal":1,)"
        R"("characterMaxLength":null,"enumValues":null,"checkExpr":null,"foreignKey":null,"comment":null},)"
        R"({"name":"label","dataType":"varchar","nullable":true,"defaultValue":"'x'","isPk":false,"ordinal":2,)"
        R"("characterMaxLength":12,"enumValues":null,"checkExpr":null,"foreignKey":null,"comment":"shown"},)"
        R"({"name":"kind","dataType":"enum","nullable":true,"defaultValue":"NULL","isPk":false,"ordinal":3,)"
        R"("characterMaxLength":3,"enumValues":["a","b'c"],"checkExpr":null,"foreignKey":null,"comment":null},)"
        R"({"name":"parent","dataType":"int","nullable":true,"defaultValue":"NULL","isPk":false,"ordinal":4,)"
        R"("characterMaxLength":null,"enumValues":null,"checkExpr":null,"foreignKey":{"referencedSchema":")" +
        server.database + R"(","referencedTable":"route_parent","referencedColumn":"id"},"comment":null}]})";
    // A bare name means the connection's own database, so both spellings must give the same
    // columns.
    for (std::string table : {std::string("route_child"), server.database + ".route_child"})
        EXPECT_EQ(get(base + "/tables/" + table + "/columns").body, expected) << table;
    // The column lookup is sensitive to letter case, so this spelling finds nothing.
    EXPECT_EQ(get(base + "/tables/Route_Child/columns").body, R"({"columns":[]})");
    EXPECT_EQ(get(base + "/tables/route_child/count").body, R"({"count":0})");
}

// Uses a fake server, so the documents and the full list of collections are known and can be
// compared exactly.
TEST_F(BrowseRoutes, MongoPagesShowDocumentsAndRefuseSortAndFilter) {
    test::FakeMongoServer mongo;
    // The two documents share only "_id". Columns are the union of their fields in the order first
    // seen: three from the first document and five more from the second, eight in total.
    mongo.put("shop", "orders",
              {R"({"_id":{"$oid":"65f0c0ffee0000000000abcd"},"n":1,"when":{"$date":{"$numberLong":"1714566600000"}}})",
               R"({"_id":{"$oid":"65f0c0ffee0000000000abce"},"bin":{"$binary":{"base64":"AQI=","subType":"00"}},)"
               R"("uuid":{"$binary":{"base64":"oO68mZwLTvi7bWu5vTgKEQ==","subType":"04"}},"nested":{"z":1,"a":[2.5]},)"
               R"("big":{"$numberLong":"9007199254740993"},"dec":{"$numberDecimal":"1.50"}})"});
    // This collection tests a bare name: with no database set on the connection, "plain" is looked
    // up in "test".
    mongo.put("test", "plain", {R"({"a":1})"});
    const std::string id = server_connection("mongo", {"127.0.0.1", mongo.port(), "", "", ""});
    const std::string base = "/api/db/connections/" + id;

    auto page = get(base + "/tables/shop.orders/data");
    ASSERT_EQ(page.status, 200u) << page.body;
    // Fields missing from a document become null. Binary data of subtype 00 becomes a list of
    // bytes, so "AQI=" reads as [1,2], while subtype 04, a UUID, keeps its $binary form. The long
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it shows that integers are not
    // rounded. Dates, decimals and object ids stay in extended JSON.
    EXPECT_EQ(
        page.body,
        R"({"columns":["_id","n","when","bin","uuid","nested","big","dec"],"rows":[)"
        R"([{"$oid":"65f0c0ffee0000000000abcd"},1,{"$date":{"$numberLong":"1714566600000"}},null,null,null,null,null],)"
        R"([{"$oid":"65f0c0ffee0000000000abce"},null,null,[1,2],)"
        R"({"$binary":{"base64":"oO68mZwLTvi7bWu5vTgKEQ==","subType":"04"}},{"z":1,"a":[2.5]},9007199254740993,)"
        R"({"$numberDecimal":"1.50"}]],"offset":0,"limit":300,"hasMore":false})");
    // After skipping one of two documents, one remains: limit 0 returns no rows but still reports
    // more.
    auto second = json::parse(get(base + "/tables/shop.orders/data?offset=1&limit=0").body);
    EXPECT_EQ(second["rows"], json::array());
    EXPECT_EQ(second["hasMore"], true);
    EXPECT_EQ(json::parse(get(base + "/tables/plain/data").body)["rows"], json({{1}}));
    EXPECT_EQ(get(base + "/tables/shop.orders/count").body, R"({"count":2})");
    // A collection that does not exist counts as empty, where the SQL drivers answer 500.
    EXPECT_EQ(get(base + "/tables/shop.none/count").body, R"({"count":0})");

    const std::string refusal =
        "invalid input: sort and filter are not supported on MongoDB collections; use the aggregate route";
    // These sorts and filters are well formed, so the refusal comes from the driver and not from
    // the parser.
    for (std::string target : {"data?sort=n%3Adesc", "data?filter=n%3Aeq%3A1", "count?filter=n%3Aeq%3A1"}) {
        auto res = get(base + "/tables/shop.orders/" + target);
        EXPECT_EQ(res.status, 400u) << target;
        EXPECT_EQ(error_of(res), refusal) << target;
    }
    // A filter that cannot be parsed is reported as such: parsing comes before the driver's
    // refusal.
    EXPECT_EQ(error_of(get(base + "/tables/shop.orders/data?filter=n")), "missing op");

    auto tables = get(base + "/tables");
    EXPECT_EQ(tables.body, R"({"tables":["shop.orders","test.plain"]})");
    auto columns = json::parse(get(base + "/tables/shop.orders/columns").body)["columns"];
    // The checks below index into the list, so the test must stop if columns are missing.
    ASSERT_EQ(columns.size(), 8u);
    EXPECT_EQ(columns[0]["name"], "_id");
    EXPECT_EQ(columns[0]["isPk"], true);
    EXPECT_EQ(columns[0]["dataType"], "objectId");
    // The field "n" is absent from the second document, which makes it nullable.
    EXPECT_EQ(columns[1]["nullable"], true);
}

// Redis has no tables, so the listings of tables and columns answer empty lists, while reading or
// counting rows is refused with 400.
TEST_F(BrowseRoutes, RedisHasNoTablesAndSixteenDatabases) {
    test::DbServer redis = test::redis_server();
    redis.user.clear();  // the default user, whose password `password` is
    const std::string base = "/api/db/connections/" + server_connection("redis", redis);
    auto listed = get(base + "/databases");
    ASSERT_EQ(listed.status, 200u) << listed.body;
    auto databases = json::parse(listed.body)["databases"];
    // The names run from "db0" to "db15"; the count is asserted first because front() and back()
    // need a list that is not empty.
    ASSERT_EQ(databases.size(), 16u);
    EXPECT_EQ(databases.front(), "db0");
    EXPECT_EQ(databases.back(), "db15");
    EXPECT_EQ(get(base + "/tables").body, R"({"tables":[]})");
    EXPECT_EQ(get(base + "/tables/k/columns").body, R"({"columns":[]})");
    auto page = get(base + "/tables/k/data");
    EXPECT_EQ(page.status, 400u);
    EXPECT_EQ(error_of(page), "invalid input: Redis browse uses the namespace tree route, not /tables/:t/data");
    auto count = get(base + "/tables/k/count");
    EXPECT_EQ(count.status, 400u);
    // The text for counting is shorter than the one for data; the two are not interchangeable.
    EXPECT_EQ(error_of(count), "invalid input: Redis browse uses the namespace tree route");
    // As with MongoDB, the filter is parsed before the driver refuses: "bad" has no colon, so the
    // missing operator is what gets reported.
    EXPECT_EQ(error_of(get(base + "/tables/k/count?filter=bad")), "missing op");
}

}  // namespace
}  // namespace kestrova::routes::db
