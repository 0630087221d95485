/*
 * Runs edit requests against real engines and checks both the reported result and what the tables
 * then hold. Most tests call make_tables(), send JSON edits through run(), and compare keyed() or
 * loose() with the expected text. The table edit_keyed has a primary key, while edit_loose has
 * none and holds two equal rows, so the two cover the different ways of finding a row. Each
 * parameterized test is repeated for PostgreSQL, MariaDB and SQLite, with branches where the
 * engines differ. The last test uses a fake MongoDB server to check the refusal of a document
 * store.
 */
#include "db/edit/sql_executor.hpp"

#include "edit_test_support.hpp"
#include "sql_engine_fixture.hpp"
#include "support/db_fake_mongo.hpp"

namespace kestrova::db::edit {
namespace {

using nlohmann::json;
using test::ops_of;

class SqlEditExecutor : public testing::TestWithParam<settings::DbDriver> {
protected:
    SqlEditExecutor() : engine(GetParam()) {}

    // Call this first in each test: tables left on a server by an earlier one would make CREATE
    // fail or carry changed rows. On SQLite the edit_loose rows get rowids 1, 2 and 3 in insertion
    // order, which later tests rely on.
    void make_tables() {
        const std::string text = engine.driver() == DbDriver::postgres ? "text" : "varchar(40)";
        engine.run({"DROP TABLE IF EXISTS edit_keyed", "DROP TABLE IF EXISTS edit_loose",
                    "CREATE TABLE edit_keyed (id integer PRIMARY KEY, v " + text + ", n integer, d date)",
                    "CREATE TABLE edit_loose (a integer, b " + text + ")",
                    "INSERT INTO edit_keyed (id, v, n) VALUES (1, 'one', 10), (2, 'two', 20)",
                    "INSERT INTO edit_loose (a, b) VALUES (1, 'x'), (1, 'x'), (2, 'y')"});
    }

    std::vector<std::string> keys(const std::string& table) {
        auto read = read_table_keys(engine.handle(), table);
        EXPECT_TRUE(read) << read.error().display();
        return read ? *read : std::vector<std::string>{};
    }
    // The keys are read from the server on each call, so the strategy follows the table's real
    // definition. An outer error means the request was refused as a whole, while a failing
    // statement shows up inside the result's outcomes.
    std::expected<EditResult, DbError> run(const std::string& table, const json& edits) {
        return execute_edit_statements(engine.handle(), keys(table), table, ops_of(edits));
    }
    std::string keyed() { return engine.table_text("SELECT id, v, n FROM edit_keyed ORDER BY id"); }
    std::string loose() { return engine.table_text("SELECT a, b FROM edit_loose ORDER BY a, b"); }

    test::SqlEngine engine;
};

TEST_P(SqlEditExecutor, ABareNameHasTheKeysOfTheTableTheServerResolves) {
    make_tables();
    const bool sqlite = engine.driver() == DbDriver::sqlite;
    // Another schema (a database on MariaDB), sorting before the connection's
    // own and before the system ones, holds a table of the same name with
    // another key.
    if (engine.is_mysql())
        engine.run({"DROP DATABASE IF EXISTS aaa_first", "CREATE DATABASE aaa_first",
                    "CREATE TABLE aaa_first.edit_keyed (x integer PRIMARY KEY, id integer)"});
    else if (!sqlite)
        engine.run({"DROP SCHEMA IF EXISTS aaa_first CASCADE", "CREATE SCHEMA aaa_first",
                    "CREATE TABLE aaa_first.edit_keyed (x integer PRIMARY KEY, id integer)"});
    // The key names b before a, against the column order, so the expected {"b", "a"} proves that
    // the key's own order is kept.
    engine.run({"DROP TABLE IF EXISTS edit_pair", "CREATE TABLE edit_pair (a integer, b integer, PRIMARY KEY (b, a))"});
    const std::string own = engine.driver() == DbDriver::postgres ? "public"
                            : sqlite                              ? "main"
                                                                  : engine.record().database.value_or("");
    using Keys = std::vector<std::string>;
    // A table that does not exist gives an empty list, just like one without a key, and not an
    // error.
    std::vector<std::pair<std::string, Keys>> cases = {
        {"edit_keyed", {"id"}}, {own + ".edit_keyed", {"id"}}, {"edit_pair", {"b", "a"}},
        {"edit_loose", {}},     {"edit_missing", {}},          {"nowhere.edit_keyed", {}},
    };
    // SQLite gets no second schema above, so this case would find nothing there.
    if (!sqlite) cases.push_back({"aaa_first.edit_keyed", {"x"}});
    for (const auto& [table, expected] : cases) EXPECT_EQ(keys(table), expected) << table;
}

TEST_P(SqlEditExecutor, InsertsUpdatesAndDeletesByKeyRunInOneTransaction) {
    make_tables();
    // An op without "kind" but with "set" is an update. The last one names id 99, which no row
    // has.
    auto result = run("edit_keyed", {
                                        {{"kind", "insert"}, {"values", {{"id", 3}, {"v", "three"}, {"n", nullptr}}}},
                                        {{"pkValues", {{"id", 1}}}, {"set", {{"v", "uno"}, {"n", 11}}}},
                                        {{"kind", "delete"}, {"pkValues", {{"id", 2}}}},
                                        {{"pkValues", {{"id", 99}}}, {"set", {{"v", "none"}}}},
                                    });
    ASSERT_TRUE(result) << result.error().display();
    // With a primary key, a row that is not found counts 0 and is no error, so the total is 1 + 1
    // + 1 + 0 = 3.
    EXPECT_EQ(record::to_json_text(*result),
              R"({"strategy":"primary-key","outcomes":[{"index":0,"rowsAffected":1,"error":null},)"
              R"({"index":1,"rowsAffected":1,"error":null},{"index":2,"rowsAffected":1,"error":null},)"
              R"({"index":3,"rowsAffected":0,"error":null}],"totalRowsAffected":3})");
    EXPECT_EQ(keyed(), "1,uno,11;3,three,-");
}

TEST_P(SqlEditExecutor, AFailingOpRollsBackTheWholeRequest) {
    make_tables();
    // The insert repeats id 2 and fails on the primary key, after an update that succeeded and
    // before a delete that must not run.
    auto result = run("edit_keyed", {
                                        {{"pkValues", {{"id", 1}}}, {"set", {{"v", "changed"}}}},
                                        {{"kind", "insert"}, {"values", {{"id", 2}, {"v", "dup"}}}},
                                        {{"kind", "delete"}, {"pkValues", {{"id", 1}}}},
                                    });
    ASSERT_TRUE(result) << result.error().display();
    // Three ops give two outcomes because execution stops at the failing one. The first keeps its
    // count of 1 although its change is rolled back; only the total drops to 0.
    ASSERT_EQ(result->outcomes.size(), 2u);
    EXPECT_EQ(result->outcomes[0].rowsAffected, 1u);
    EXPECT_EQ(result->outcomes[0].error, std::nullopt);
    EXPECT_EQ(result->outcomes[1].rowsAffected, 0u);
    // MariaDB errors carry the word "mysql", not the driver's own name. The word "update" follows
    // for an insert as well.
    const std::string word = engine.is_mysql() ? "mysql" : std::string(settings::driver_text(engine.driver()));
    EXPECT_TRUE(result->outcomes[1].error.value_or("").starts_with("driver error: " + word + " update: "))
        << result->outcomes[1].error.value_or("");
    EXPECT_EQ(result->totalRowsAffected, 0u);
    EXPECT_EQ(keyed(), "1,one,10;2,two,20");
}

TEST_P(SqlEditExecutor, WithoutAKeyOnlyOneOfEqualRowsChangesOrNoneDoes) {
    make_tables();
    // SQLite finds the row by its rowid; the others by every fetched column.
    const json first = engine.driver() == DbDriver::sqlite ? json{{"rowid", 1}} : json::object();
    // The values a=1, b=x fit two rows, so only the rowid, where there is one, tells them apart.
    auto result = run("edit_loose",
                      {{{"pkValues", first}, {"rowFull", {{"a", 1}, {"b", "x"}}}, {"set", {{"b", "z"}}}}});
    ASSERT_TRUE(result) << result.error().display();
    ASSERT_EQ(result->outcomes.size(), 1u);
    if (engine.driver() == DbDriver::postgres) {
        // PostgreSQL cannot stop at one of two equal rows: the edit is refused.
        EXPECT_EQ(result->outcomes[0].error,
                  "driver error: postgres update: the row of a table without a primary key must match exactly once, "
                  "the statement matched 2 rows");
        EXPECT_EQ(result->totalRowsAffected, 0u);
        EXPECT_EQ(loose(), "1,x;1,x;2,y");
    } else {
        // One of the two equal rows became z and the other kept x. Which one it was doesn't show,
        // as the text is ordered by value.
        EXPECT_EQ(result->outcomes[0].error, std::nullopt);
        EXPECT_EQ(result->totalRowsAffected, 1u);
        EXPECT_EQ(loose(), "1,x;1,z;2,y");
        EXPECT_EQ(result->strategy,
                  engine.driver() == DbDriver::sqlite ? EditStrategy::rowid : EditStrategy::all_columns_where);
    }
}

TEST_P(SqlEditExecutor, WithoutAKeyADeleteOfAVanishedRowRollsBack) {
    make_tables();
    const json gone = engine.driver() == DbDriver::sqlite ? json{{"rowid", 42}} : json::object();
    // The first delete finds (2, y), by rowid 3 on SQLite and by rowFull elsewhere. The second
    // finds nothing: there is no rowid 42 and no row (7, q).
    auto result = run("edit_loose",
                      {{{"kind", "delete"}, {"pkValues", {{"rowid", 3}}}, {"rowFull", {{"a", 2}, {"b", "y"}}}},
                       {{"kind", "delete"}, {"pkValues", gone}, {"rowFull", {{"a", 7}, {"b", "q"}}}}});
    ASSERT_TRUE(result) << result.error().display();
    ASSERT_EQ(result->outcomes.size(), 2u);
    EXPECT_EQ(result->outcomes[0].rowsAffected, 1u);
    // Without a key, 0 matched rows is an error, unlike the update of id 99 in the keyed table. It
    // also takes back the first delete, whose outcome still says 1.
    EXPECT_TRUE(result->outcomes[1].error.value_or("").ends_with("the statement matched 0 rows"))
        << result->outcomes[1].error.value_or("");
    EXPECT_EQ(loose(), "1,x;1,x;2,y");
}

TEST_P(SqlEditExecutor, AnUnchangedRowWithoutAKeyStillCountsAsFound) {
    make_tables();
    const json row = engine.driver() == DbDriver::sqlite ? json{{"rowid", 3}} : json::object();
    // The update writes the y that is already there. MySQL by default reports changed rows rather
    // than matched ones, so a plain count of 0 would look like a vanished row.
    auto result = run("edit_loose", {{{"pkValues", row}, {"rowFull", {{"a", 2}, {"b", "y"}}}, {"set", {{"b", "y"}}}}});
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->outcomes.at(0).error, std::nullopt);
}

TEST_P(SqlEditExecutor, ValuesAreBoundByTheEnginesRules) {
    make_tables();
    // A boolean is the text "1" on MySQL and SQLite but a boolean on PostgreSQL,
    // which an integer column refuses.
    auto result = run("edit_keyed", {{{"pkValues", {{"id", 1}}}, {"set", {{"n", true}, {"v", nullptr}}}}});
    ASSERT_TRUE(result) << result.error().display();
    if (engine.driver() == DbDriver::postgres) {
        EXPECT_TRUE(result->outcomes.at(0).error.has_value());
        // The refused boolean fails the whole statement, so v keeps its value too.
        EXPECT_EQ(keyed(), "1,one,10;2,two,20");
    } else {
        EXPECT_EQ(result->outcomes.at(0).error, std::nullopt);
        EXPECT_EQ(keyed(), "1,-,1;2,two,20");
    }
    // The key arrives as the text "2" and must still match the integer column. The object is
    // stored as JSON text in v.
    auto text = run("edit_keyed", {{{"pkValues", {{"id", "2"}}}, {"set", {{"v", {{"k", 1.5}}}}}}});
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(text->outcomes.at(0).error, std::nullopt);
    // PostgreSQL binds the object as jsonb and writes it back in its own form.
    EXPECT_EQ(engine.table_text("SELECT v FROM edit_keyed WHERE id = 2"),
              engine.driver() == DbDriver::postgres ? R"({"k": 1.5})" : R"({"k":1.5})");
    // A text fills a date column; on PostgreSQL too, where the server reads it as a date.
    auto date = run("edit_keyed", {{{"pkValues", {{"id", 2}}}, {"set", {{"d", "2024-05-01"}}}}});
    ASSERT_TRUE(date) << date.error().display();
    EXPECT_EQ(date->outcomes.at(0).error, std::nullopt);
    EXPECT_EQ(engine.table_text("SELECT d FROM edit_keyed WHERE id = 2"), "2024-05-01");
}

TEST_P(SqlEditExecutor, RefusalsAndAnEmptyRequest) {
    make_tables();
    auto empty = run("edit_keyed", json::array());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->outcomes.size(), 0u);
    // With no ops to run, the strategy is still reported from the table's key.
    EXPECT_EQ(empty->strategy, EditStrategy::primary_key);

    // An empty "set" refuses the whole request with an outer error, not an outcome. The valid
    // insert of id 5 before it leaves no row.
    auto refused = run("edit_keyed", {{{"kind", "insert"}, {"values", {{"id", 5}}}}, {{"set", json::object()}}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "invalid input: edit op has empty SET map");
    EXPECT_EQ(keyed(), "1,one,10;2,two,20");
}

TEST(SqlEditExecutorEngines, ADocumentStoreIsRefusedWithoutBeingAsked) {
    kestrova::test::FakeMongoServer mongo;
    settings::DatabaseConnection record;
    record.id = "m";
    record.driver = DbDriver::mongo;
    record.host = "127.0.0.1";
    record.port = mongo.port();
    auto handle = kestrova::test::run_task([&]() { return connect(record, std::nullopt, std::nullopt); });
    ASSERT_TRUE(handle) << handle.error().display();
    EXPECT_EQ(engine_code(*handle), DbDriver::mongo);
    // Asking for keys is no error on a document store; the list is just empty.
    auto keys = read_table_keys(*handle, "db.c");
    ASSERT_TRUE(keys);
    EXPECT_TRUE(keys->empty());
    auto refused = execute_edit_statements(*handle, {}, "db.c", ops_of({{{"set", {{"a", 1}}}}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "invalid input: execute_sql called on NoSQL driver");
    // The server has recorded no command, so neither call above was passed on to it.
    EXPECT_TRUE(mongo.commands().empty());
    kestrova::test::run_task([&]() { return close_handle(std::move(*handle)); });
}

// Repeats each TEST_P above once per engine, with the engine's name as the suffix.
INSTANTIATE_TEST_SUITE_P(Engines, SqlEditExecutor, testing::ValuesIn(test::sql_engines()), test::engine_name);

}  // namespace
}  // namespace kestrova::db::edit
