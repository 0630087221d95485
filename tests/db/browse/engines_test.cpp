/*
 * Runs the table readers against live engines and checks the rows, cell values, counts, errors and
 * exact JSON they return. The suite setup creates one five-row table with the same contents on
 * each engine and keeps the open handles in a static list, which the tests loop over or index as 0
 * for PostgreSQL, 1 for MariaDB and 2 for SQLite. Most tests go through page(), which fetches a
 * window as JSON pieces and parses it back, and count(), which takes the same filters. Tests that
 * need other columns create further tables on the shared handles, so table names must not clash
 * within a database.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "db/browse/page.hpp"
#include "db/connection.hpp"
#include "db/driver/mysql.hpp"
#include "db/driver/postgres.hpp"
#include "db/driver/sqlite.hpp"
#include "support/db_servers.hpp"
#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"

// Pages and counts read from real PostgreSQL, MariaDB and SQLite databases.
namespace kestrova::db::browse {
namespace {

using nlohmann::ordered_json;
using settings::DatabaseConnection;
using settings::DbDriver;

// Builds a connection record for a test server and connects. The password travels beside the
// record, not in it.
DbHandle open(DbDriver driver, const test::DbServer& server) {
    DatabaseConnection record;
    record.id = "browse";
    record.name = "browse";
    record.driver = driver;
    record.host = server.host;
    record.port = server.port;
    record.username = server.user;
    record.database = server.database;
    auto handle = test::run_task([&]() { return connect(record, server.password, std::nullopt); });
    // EXPECT and not ASSERT, because ASSERT returns without a value and needs a void function.
    EXPECT_TRUE(handle) << handle.error().display();
    return *handle;
}

// Runs fixture statements, one at a time.
void exec(const DbHandle& handle, const std::vector<std::string>& statements) {
    for (const auto& sql : statements) {
        // The handle is a variant of pools, so the visitor names its return type: both branches
        // must give the same one for every alternative.
        auto done = std::visit(
            [&](const auto& pool) -> std::expected<driver::Rows, DbError> {
                // Decided at compile time for each pool type. An alternative without a matching
                // select() still compiles and reports not_implemented when run.
                if constexpr (requires { pool->select(sql, {}); })
                    return pool->select(sql, {});
                else
                    return std::unexpected(DbError::not_implemented());
            },
            handle);
        // A failure leaves this function and skips the remaining statements, but the calling test
        // goes on, since ASSERT returns only from the function it stands in.
        ASSERT_TRUE(done) << sql << ": " << done.error().display();
    }
}

// The argument is the INSERT text up to and including the table name, quoted for its engine. One
// statement is made per row, so the same data loads on all three engines.
std::vector<std::string> rows_of_items(std::string_view insert) {
    std::vector<std::string> statements;
    // The quantity is five times the id, and ids 2 and 4 have a NULL note. Delta_1 and 50% off
    // contain the two LIKE wildcards.
    for (std::string_view row : {"(1, 'Alpha', 5, 'x')", "(2, 'beta', 10, NULL)", "(3, 'gamma', 15, 'y')",
                                 "(4, 'Delta_1', 20, NULL)", "(5, '50% off', 25, 'z')"})
        statements.push_back(std::string(insert) + " VALUES " + std::string(row));
    return statements;
}

// A window as the database socket reads it, in one piece, its rows parsed back.
struct Window {
    // Empty when the window starts past the last row, as the names arrive together with rows.
    std::vector<std::string> columns;
    std::vector<std::vector<ordered_json>> rows;
    bool hasMore = false;
};

// One database under test, with what the looping tests need to know about it.
struct Engine {
    std::string name;
    DbHandle handle;
    // Includes the schema or database name on the servers; the SQLite entry has no qualifier.
    std::string table;  // the five-row table, named with a quote and a backtick
    // False for SQLite, where the filter is refused before a query runs; the regex test picks its
    // expectation by this.
    bool regex = true;
};

// The databases are opened once for the suite because connecting and loading are shared work.
// Tables a test creates stay there for the tests after it, so a new test needs table names of its
// own.
class BrowseEngines : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Made first, as the SQLite file is placed in it further down.
        folder = new test::TempDir();
        auto pg = open(DbDriver::postgres, test::postgres_server());
        // Dropping the schema with CASCADE also removes the tables and the enum type that other
        // tests left there in an earlier run, which is why those tests can create them without a
        // DROP. Inside the quoted name the double quote is doubled and the backtick is not.
        exec(pg, {"DROP SCHEMA IF EXISTS browse CASCADE", "CREATE SCHEMA browse",
                  R"(CREATE TABLE browse."it""em`s" (id int PRIMARY KEY, name text, qty int, note text))",
                  R"(CREATE TABLE browse."my.table" (id int))", R"(INSERT INTO browse."my.table" VALUES (7))"});
        exec(pg, rows_of_items(R"(INSERT INTO browse."it""em`s")"));

        auto maria = open(DbDriver::mariadb, test::mariadb_server());
        // MariaDB tables live directly in the server's database, so each one is dropped by name
        // before it is created. The table has the same name as on PostgreSQL, but here the
        // backtick is the character to double.
        exec(maria, {"DROP TABLE IF EXISTS `it\"em``s`",
                     "CREATE TABLE `it\"em``s` (id int PRIMARY KEY, name varchar(20), qty int, note varchar(20))"});
        exec(maria, rows_of_items("INSERT INTO `it\"em``s`"));

        const auto file = folder->path() / "browse.sqlite";
        sqlite3* raw = nullptr;
        // Opening with sqlite3_open uses the create flag, so connect is given the path of a new,
        // empty database.
        sqlite3_open(file.c_str(), &raw);
        sqlite3_close(raw);
        DatabaseConnection record;
        record.id = "lite";
        record.driver = DbDriver::sqlite;
        record.filePath = file.string();
        auto lite = test::run_task([&]() { return connect(record, std::nullopt, std::nullopt); });
        ASSERT_TRUE(lite);
        // Two extra tables serve the rowid test: my.table declares no primary key, and keyed is
        // WITHOUT ROWID and so has no rowid at all.
        exec(*lite, {R"(CREATE TABLE "it""em`s" (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, note TEXT))",
                     R"(CREATE TABLE "my.table" (v TEXT))", R"(INSERT INTO "my.table" VALUES ('a'), ('b'))",
                     R"(CREATE TABLE keyed (k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID)",
                     R"(INSERT INTO keyed VALUES ('k1', 'v1'))"});
        exec(*lite, rows_of_items(R"(INSERT INTO "it""em`s")"));

        // The order matters, since tests pick engines by position. The table names are unquoted
        // here, with a single quote character and backtick, because the code under test does the
        // quoting.
        engines = new std::vector<Engine>{
            {"postgres", pg, "browse.it\"em`s"},
            {"mariadb", maria, test::mariadb_server().database + ".it\"em`s"},
            {"sqlite", *lite, "it\"em`s", false},
        };
    }
    static void TearDownTestSuite() {
        // Handles are closed before the folder is deleted, because the SQLite database file lies
        // inside it.
        for (auto& engine : *engines) test::run_task([&]() { return close_handle(engine.handle); });
        delete engines;
        delete folder;
    }

    // Fetches one window the way the socket does and parses its JSON. A failed fetch is passed on
    // as the error, so tests can check refusals through the same helper.
    static std::expected<Window, DbError> page(const Engine& engine, std::string table, std::vector<SortItem> sort,
                                               std::vector<FilterItem> filters, std::uint64_t offset,
                                               std::uint64_t limit) {
        auto pieces = test::run_task([&]() {
            // The piece size is the limit, so the window fits in one piece; the maximum with 1
            // keeps the size above zero when the limit is 0. Sort and filters are moved from, so
            // the task body can run only once.
            return fetch_table_data_pieces(engine.handle, {table, std::move(sort), std::move(filters), offset, limit},
                                           std::max<std::uint64_t>(limit, 1), util::CancellationToken());
        });
        if (!pieces) return std::unexpected(std::move(pieces.error()));
        Window window;
        // Columns and rows come as separate JSON texts. Parsing them as ordered_json keeps object
        // keys in the order they were written, which the cell comparisons rely on.
        window.columns = ordered_json::parse(pieces->columns).get<std::vector<std::string>>();
        for (const auto& piece : pieces->pieces)
            for (const auto& row : ordered_json::parse(piece.rows))
                window.rows.push_back(row.get<std::vector<ordered_json>>());
        window.hasMore = pieces->hasMore;
        return window;
    }
    // Counts in the engine's five-row table; there is no parameter for another one.
    static std::expected<std::uint64_t, DbError> count(const Engine& engine, std::vector<FilterItem> filters) {
        return test::run_task([&]() { return count_table_rows(engine.handle, engine.table, std::move(filters)); });
    }
    // Reads the first cell of each row as an integer, so it fits tables whose first column is a
    // numeric id.
    static std::vector<std::int64_t> ids(const Window& page) {
        std::vector<std::int64_t> out;
        for (const auto& row : page.rows) out.push_back(row.at(0).get<std::int64_t>());
        return out;
    }

    // Plain pointers, created in SetUpTestSuite and deleted in TearDownTestSuite, so connections
    // end with the suite and not during static destruction.
    static inline test::TempDir* folder = nullptr;
    static inline std::vector<Engine>* engines = nullptr;
};

// Runs the same filters on each engine and expects the same ids, although the SQL and the bound
// types differ between them.
TEST_F(BrowseEngines, EveryFilterOperatorSelectsTheSameRowsAndTheCountAgrees) {
    using Ids = std::vector<std::int64_t>;
    // Patterns are written in the case of the stored names, so the answer does not depend on how
    // an engine's LIKE treats case; ILike has its own entry. Between includes both ends: 10|20
    // finds quantities 10, 15 and 20, and NotBetween leaves 5 and 25. The last entry joins two
    // filters: quantity from 10 up leaves ids 2 to 5, and the letter a then removes 50% off.
    const std::vector<std::pair<std::vector<FilterItem>, Ids>> cases = {
        {{{"id", FilterOp::Eq, "3"}}, {3}},
        {{{"name", FilterOp::Eq, "beta"}}, {2}},
        {{{"qty", FilterOp::Ne, "10"}}, {1, 3, 4, 5}},
        {{{"qty", FilterOp::Lt, "15"}}, {1, 2}},
        {{{"qty", FilterOp::Lte, "15"}}, {1, 2, 3}},
        {{{"qty", FilterOp::Gt, "15"}}, {4, 5}},
        {{{"qty", FilterOp::Gte, "+15"}}, {3, 4, 5}},
        {{{"name", FilterOp::Like, "%a"}}, {1, 2, 3}},
        {{{"name", FilterOp::NotLike, "%a"}}, {4, 5}},
        {{{"name", FilterOp::ILike, "ALPHA"}}, {1}},
        {{{"id", FilterOp::In, "1|3||5"}}, {1, 3, 5}},
        {{{"id", FilterOp::NotIn, "1|2"}}, {3, 4, 5}},
        {{{"id", FilterOp::In, ""}}, {}},
        {{{"id", FilterOp::NotIn, "|"}}, {}},
        {{{"note", FilterOp::IsNull, ""}}, {2, 4}},
        {{{"note", FilterOp::IsNotNull, ""}}, {1, 3, 5}},
        {{{"qty", FilterOp::Between, "10|20"}}, {2, 3, 4}},
        {{{"qty", FilterOp::NotBetween, "10|20"}}, {1, 5}},
        {{{"name", FilterOp::StartsWith, "ga"}}, {3}},
        {{{"name", FilterOp::EndsWith, "_1"}}, {4}},
        {{{"name", FilterOp::Contains, "50%"}}, {5}},
        {{{"qty", FilterOp::Gte, "10"}, {"name", FilterOp::Contains, "a"}}, {2, 3, 4}},
    };
    for (const auto& engine : *engines) {
        for (const auto& [filters, expected] : cases) {
            // Names the case in failures by its first filter alone.
            const std::string label = engine.name + " " + filters.front().column + " " +
                                      std::string(filter_op_name(filters.front().op)) + " " + filters.front().value;
            // Sorted by id, since SQL promises no row order without ORDER BY and the ids are
            // compared as a list.
            auto got = page(engine, engine.table, {{"id", SortDirection::Asc}}, filters, 0, 100);
            ASSERT_TRUE(got) << label << ": " << got.error().display();
            EXPECT_EQ(ids(*got), expected) << label;
            auto counted = count(engine, filters);
            ASSERT_TRUE(counted) << label << ": " << counted.error().display();
            // The limit of 100 is above the five rows, so the page holds each match and its size
            // must equal the count.
            EXPECT_EQ(*counted, expected.size()) << label;
        }
    }
}

// The expression ^g matches gamma alone. On SQLite the page and the count must both fail with the
// builder's message, so neither reader lets the operator through to the database.
TEST_F(BrowseEngines, RegexRunsOnServersWithAnOperatorAndIsRefusedOnSqlite) {
    const std::vector<FilterItem> filters = {{"name", FilterOp::Regex, "^g"}};
    for (const auto& engine : *engines) {
        auto got = page(engine, engine.table, {}, filters, 0, 100);
        auto counted = count(engine, filters);
        if (engine.regex) {
            ASSERT_TRUE(got) << engine.name << ": " << got.error().display();
            EXPECT_EQ(ids(*got), std::vector<std::int64_t>{3}) << engine.name;
            // An error turns into 99, which fails the comparison without reading a value that is
            // not there.
            EXPECT_EQ(counted.value_or(99), 1u) << engine.name;
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().display(), "invalid input: regex filter not supported on this driver");
            ASSERT_FALSE(counted);
            EXPECT_EQ(counted.error().display(), "invalid input: regex filter not supported on this driver");
        }
    }
}

// Covers windows that end before, at and after the last of the five rows.
TEST_F(BrowseEngines, SortAndPagingWindowTheRowsAndTellWhetherMoreFollow) {
    for (const auto& engine : *engines) {
        auto sorted = page(engine, engine.table, {{"qty", SortDirection::Desc}}, {}, 0, 300);
        ASSERT_TRUE(sorted) << engine.name;
        EXPECT_EQ(ids(*sorted), (std::vector<std::int64_t>{5, 4, 3, 2, 1})) << engine.name;
        EXPECT_EQ(sorted->columns, (std::vector<std::string>{"id", "name", "qty", "note"})) << engine.name;
        EXPECT_FALSE(sorted->hasMore);

        // Offset 1 and limit 2 give ids 2 and 3; ids 4 and 5 remain, so more rows follow.
        auto middle = page(engine, engine.table, {{"id", SortDirection::Asc}}, {}, 1, 2);
        ASSERT_TRUE(middle);
        EXPECT_EQ(ids(*middle), (std::vector<std::int64_t>{2, 3})) << engine.name;
        EXPECT_TRUE(middle->hasMore);

        // Offset 3 and limit 2 end exactly on the last row. A full page must not be taken as a
        // sign of more, which is why the statement asks for one extra row.
        auto exact = page(engine, engine.table, {{"id", SortDirection::Asc}}, {}, 3, 2);
        ASSERT_TRUE(exact);
        EXPECT_EQ(ids(*exact), (std::vector<std::int64_t>{4, 5})) << engine.name;
        EXPECT_FALSE(exact->hasMore) << engine.name;

        // A limit of 0 returns no rows but still names the columns and reports more, because the
        // single extra row is read and left out.
        auto none = page(engine, engine.table, {}, {}, 0, 0);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->rows.empty());
        EXPECT_EQ(none->columns.size(), 4u) << engine.name;
        EXPECT_TRUE(none->hasMore);

        // Past the end not even the extra row arrives, so the column names are empty too.
        auto past = page(engine, engine.table, {}, {}, 10, 5);
        ASSERT_TRUE(past);
        EXPECT_TRUE(past->columns.empty());
        EXPECT_TRUE(past->rows.empty());
        EXPECT_FALSE(past->hasMore);
    }
}

// Separates two sources of errors: names the database does not know come back with the driver
// kind, while a malformed range is refused when the clause is built.
TEST_F(BrowseEngines, UnknownTablesColumnsAndIncomparableValuesAreDriverErrors) {
    for (const auto& engine : *engines) {
        auto missing = page(engine, "no_such_table", {}, {}, 0, 10);
        ASSERT_FALSE(missing) << engine.name;
        EXPECT_EQ(missing.error().kind, DbError::Kind::driver) << engine.name;
        // SQLite commonly reads a double-quoted name that matches no column as a string literal.
        // The filter must fail here instead of quietly comparing two texts.
        auto column = page(engine, engine.table, {}, {{"nope", FilterOp::Eq, "1"}}, 0, 10);
        ASSERT_FALSE(column) << engine.name;
        EXPECT_EQ(column.error().kind, DbError::Kind::driver) << engine.name;
        auto sorted = page(engine, engine.table, {{"nope", SortDirection::Asc}}, {}, 0, 10);
        EXPECT_FALSE(sorted) << engine.name;
        auto bad_range = count(engine, {{"qty", FilterOp::Between, "1"}});
        ASSERT_FALSE(bad_range);
        EXPECT_EQ(bad_range.error().display(), "invalid input: Between expects 'low|high'");
    }
    // An unknown schema qualifier is no other schema's table.
    auto other = page(engines->front(), "nope.it\"em`s", {}, {}, 0, 10);
    ASSERT_FALSE(other);
    // The first engine is PostgreSQL, and the phrase is from its own message for an unknown
    // relation.
    EXPECT_NE(other.error().text.find("does not exist"), std::string::npos) << other.error().text;
}

// A bound value reaches the server whole: a NUL byte does not cut it short,
// and PostgreSQL's own refusal of NUL in text is the answer.
TEST_F(BrowseEngines, AFilterValueWithANulByteReachesTheServerWhole) {
    // The length of 9 is needed: built from the literal alone, the string would end at the NUL and
    // hold just Alpha.
    const std::vector<FilterItem> filters = {{"name", FilterOp::Eq, std::string("Alpha\0xyz", 9)}};
    for (const auto& engine : *engines) {
        auto got = page(engine, engine.table, {}, filters, 0, 10);
        auto counted = count(engine, filters);
        if (engine.name == "postgres") {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind, DbError::Kind::driver);
            EXPECT_NE(got.error().text.find("0x00"), std::string::npos) << got.error().text;
            EXPECT_FALSE(counted);
        } else {
            // A value cut at the NUL would equal Alpha and find row 1, so an empty result shows
            // that the tail was compared as well.
            ASSERT_TRUE(got) << engine.name << ": " << got.error().display();
            EXPECT_TRUE(got->rows.empty()) << engine.name;
            EXPECT_EQ(counted, 0u) << engine.name;
        }
        // The plain name still finds its row, so the zero above is due to the extra bytes. On
        // PostgreSQL it also shows that the handle works after a refused query.
        EXPECT_EQ(count(engine, {{"name", FilterOp::Eq, "Alpha"}}), 1u) << engine.name;
    }
}

// Only the first dot separates the schema, so browse.my.table means the table my.table in browse.
// On SQLite the test also checks when a rowid column is added.
TEST_F(BrowseEngines, DottedTableNamesAndSqliteRowids) {
    auto pg = page(engines->at(0), "browse.my.table", {}, {}, 0, 10);
    ASSERT_TRUE(pg) << pg.error().display();
    EXPECT_EQ(pg->rows, (std::vector<std::vector<ordered_json>>{{7}}));

    const auto& lite = engines->at(2);
    // This table has no primary key, so the page puts __rowid__ in front to identify its rows. The
    // value b was inserted second and has rowid 2.
    auto no_key = page(lite, "main.my.table", {}, {{"v", FilterOp::Eq, "b"}}, 0, 10);
    ASSERT_TRUE(no_key) << no_key.error().display();
    EXPECT_EQ(no_key->columns, (std::vector<std::string>{"__rowid__", "v"}));
    EXPECT_EQ(no_key->rows, (std::vector<std::vector<ordered_json>>{{2, "b"}}));
    // Neither table gets the extra column: both declare a primary key, and keyed has no rowid that
    // could be selected.
    for (std::string table : {"keyed", "it\"em`s"}) {
        auto keyed = page(lite, table, {}, {}, 0, 1);
        ASSERT_TRUE(keyed) << table;
        EXPECT_NE(keyed->columns.front(), "__rowid__") << table;
    }
}

}  // namespace
}  // namespace kestrova::db::browse

namespace kestrova::db::browse {
namespace {

// One row of values and one of NULLs; each column's value as the grid gets it.
void expect_cells(const std::string& engine, const Window& page,
                  const std::vector<std::pair<std::string, ordered_json>>& expected) {
    // Both sizes are asserted first because the loop indexes by them. The id column leads each row
    // and is not listed in the expectations, hence the offset of one.
    ASSERT_EQ(page.rows.size(), 2u) << engine;
    ASSERT_EQ(page.columns.size(), expected.size() + 1) << engine;
    for (std::size_t c = 0; c < expected.size(); ++c) {
        EXPECT_EQ(page.columns[c + 1], expected[c].first) << engine;
        const auto& value = page.rows[0][c + 1];
        // Compares the written JSON and not the values, since nlohmann treats 5 and 5.0 as equal
        // while their texts differ.
        EXPECT_EQ(value.dump(), expected[c].second.dump()) << engine << " " << expected[c].first;
        EXPECT_TRUE(page.rows[1][c + 1].is_null()) << engine << " " << expected[c].first;
    }
}

// Fixes the JSON form of each PostgreSQL type, with a second row that leaves everything but the id
// NULL.
TEST_F(BrowseEngines, PostgresCellValues) {
    const auto& pg = engines->at(0).handle;
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it shows that an int8 never
    // passes through one. The json and jsonb values both list b before a, to show which type keeps
    // that order.
    exec(pg, {"CREATE TYPE browse.mood AS ENUM ('sad', 'happy')",
              "CREATE TABLE browse.cells (id int PRIMARY KEY, i8 int8, i4 int4, i2 int2, f8 float8, nan float8, "
              "num numeric, b bool, t text, ch char(3), u uuid, tz timestamptz, ts timestamp, d date, bc date, "
              "tm time, j json, jb jsonb, by bytea, iv interval, arr int[], en browse.mood)",
              "INSERT INTO browse.cells VALUES (1, 9007199254740993, -2147483648, 5, 2.5, 'NaN', 1.50, true, "
              "'h\xc3\xa9llo', 'ab', 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11', '2024-05-01 14:30:00.5+02', "
              "'2024-05-01 12:30:00', '2024-02-29', '0044-03-15 BC', '08:15:00.000123', '{\"b\":1,\"a\":[1,2]}', "
              "'{\"b\":1,\"a\":2}', '\\x010203', '1 day', '{1,2}', 'happy')",
              "INSERT INTO browse.cells (id) VALUES (2)"});
    auto got = page(engines->at(0), "browse.cells", {{"id", SortDirection::Asc}}, {}, 0, 10);
    ASSERT_TRUE(got) << got.error().display();
    // Times with a zone are converted to UTC: 14:30:00.5+02 becomes 12:30:00.500+00:00. The year
    // 44 BC is written -0043, as ISO years count a year 0. JSON has no NaN, so it becomes null.
    // Numeric is a string and keeps its trailing zero, and char(3) keeps its padding. The json
    // column keeps its key order, while jsonb stores the keys sorted.
    expect_cells("postgres", *got,
                 {{"i8", std::int64_t{9007199254740993}},
                  {"i4", -2147483648},
                  {"i2", 5},
                  {"f8", 2.5},
                  {"nan", nullptr},
                  {"num", "1.50"},
                  {"b", true},
                  {"t", "h\xc3\xa9llo"},
                  {"ch", "ab "},
                  {"u", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
                  {"tz", "2024-05-01T12:30:00.500+00:00"},
                  {"ts", "2024-05-01T12:30:00"},
                  {"d", "2024-02-29"},
                  {"bc", "-0043-03-15"},
                  {"tm", "08:15:00.000123"},
                  {"j", ordered_json::parse(R"({"b":1,"a":[1,2]})")},
                  {"jb", ordered_json::parse(R"({"a":2,"b":1})")},
                  {"by", "[BLOB 3 bytes]"},
                  {"iv", "1 day"},
                  {"arr", "{1,2}"},
                  {"en", "happy"}});
}

// The MariaDB counterpart, where the column's declared length and signedness also affect the
// result.
TEST_F(BrowseEngines, MariaDbCellValues) {
    const auto& maria = engines->at(1).handle;
    // The table is dropped first because this database outlives the test run.
    exec(maria,
         {"DROP TABLE IF EXISTS cells",
          "CREATE TABLE cells (id int PRIMARY KEY, si int, ui int unsigned, tu tinyint unsigned, t1 tinyint(1), "
          "bi bigint, ubi bigint unsigned, d double, f float, b1 bit(1), b16 bit(16), dec1 decimal(6,2), "
          "dt datetime(3), da date, yr year, tm time, vc varchar(10), cs varchar(10) COLLATE utf8mb4_bin, "
          "vb varbinary(10), vj varbinary(10), bl blob, js json, en enum('a','b'))",
          "INSERT INTO cells VALUES (1, -7, 4000000000, 5, 1, -9007199254740993, 18446744073709551615, 2.5, 0.1, "
          "b'1', 1000, 10.25, '2024-05-01 12:30:00.500', '2024-02-29', 2024, '08:15:00', 'h\xc3\xa9llo', 'Case', "
          "'abc', '42', x'00ff', '{\"a\":1}', 'b')",
          "INSERT INTO cells (id) VALUES (2)"});
    auto got = page(engines->at(1), "cells", {{"id", SortDirection::Asc}}, {}, 0, 10);
    ASSERT_TRUE(got) << got.error().display();
    // A bit(1) becomes true, but bit(16) and tinyint(1) stay numbers. The float 0.1 shows the
    // digits of its single-precision value widened to a double. Unsigned values reach
    // 18446744073709551615 without turning negative. Binary data that reads as JSON is passed on
    // as that value, so the bytes 42 become the number 42, while abc becomes a label with its byte
    // count.
    expect_cells("mariadb", *got,
                 {{"si", -7},
                  {"ui", std::uint64_t{4000000000}},
                  {"tu", std::uint64_t{5}},
                  {"t1", 1},
                  {"bi", std::int64_t{-9007199254740993}},
                  {"ubi", std::uint64_t{18446744073709551615u}},
                  {"d", 2.5},
                  {"f", 0.10000000149011612},
                  {"b1", true},
                  {"b16", std::uint64_t{1000}},
                  {"dec1", "10.25"},
                  {"dt", "2024-05-01 12:30:00.500"},
                  {"da", "2024-02-29"},
                  {"yr", "2024"},
                  {"tm", "08:15:00"},
                  {"vc", "h\xc3\xa9llo"},
                  {"cs", "Case"},
                  {"vb", "[BLOB 3 bytes]"},
                  {"vj", 42},
                  {"bl", "[BLOB 2 bytes]"},
                  // MariaDB's JSON is a text column: the document's text.
                  {"js", "{\"a\":1}"},
                  {"en", "b"}});
}

// SQLite stores a type with each value, not with the column, so the conversion has to look at the
// single cell.
TEST_F(BrowseEngines, SqliteCellValuesFollowEachValuesStorageClass) {
    const auto& lite = engines->at(2).handle;
    // The column mixed has no declared type and holds text in row 1 and an integer in row 3. The
    // literal 9e999 is too large for a double and is stored as infinity.
    exec(lite, {"CREATE TABLE cells (id INTEGER PRIMARY KEY, i INTEGER, r REAL, t TEXT, bl BLOB, empty BLOB, "
                "inf REAL, mixed)",
                "INSERT INTO cells VALUES (1, -9223372036854775808, 1.5, '2024-05-01', x'0102', x'', 9e999, 'text')",
                "INSERT INTO cells (id) VALUES (2)", "INSERT INTO cells (id, mixed) VALUES (3, 42)"});
    // The limit of 2 leaves out row 3, because expect_cells requires exactly two rows.
    auto got = page(engines->at(2), "cells", {{"id", SortDirection::Asc}}, {}, 0, 2);
    ASSERT_TRUE(got) << got.error().display();
    // The lowest 64-bit integer is written as a subtraction, since C++ reads the minus sign apart
    // from a literal that would not fit. Infinity has no JSON form and becomes null. A blob of no
    // bytes is not NULL and keeps its label.
    expect_cells("sqlite", *got,
                 {{"i", std::int64_t{-9223372036854775807 - 1}},
                  {"r", 1.5},
                  {"t", "2024-05-01"},
                  {"bl", "[BLOB 2 bytes]"},
                  {"empty", "[BLOB 0 bytes]"},
                  {"inf", nullptr},
                  {"mixed", "text"}});
    auto third = page(engines->at(2), "cells", {}, {{"id", FilterOp::Eq, "3"}}, 0, 1);
    ASSERT_TRUE(third);
    // The same column that gave text in row 1 gives a number here.
    EXPECT_EQ(third->rows.at(0).back(), 42);
}

}  // namespace
}  // namespace kestrova::db::browse

namespace kestrova::db::browse {
namespace {

// Postgres reads each filter value as the type of its column, so digits match
// a text column and dates, times and uuids compare as what they are.
TEST_F(BrowseEngines, PostgresFilterValuesTakeTheirColumnsType) {
    // Position 0 is PostgreSQL, the one engine that receives inferred values as untyped text.
    const auto& engine = engines->at(0);
    exec(engine.handle,
         {"CREATE TABLE browse.typed (id int PRIMARY KEY, code text, born date, at timestamptz, u uuid, ok bool)",
          "INSERT INTO browse.typed VALUES (1, '007', '2024-01-01', '2024-01-01 10:00+00', "
          "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', true), (2, '42', '2024-06-01', '2024-06-01 10:00+00', "
          "'b0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', false)"});
    // In the text column 7 does not equal 007, so 42|7 finds row 2 alone. The time 13:00+02:00 is
    // 11:00 UTC, an hour after row 1, which a comparison of the texts would get wrong. An
    // uppercase uuid, 1 for true and +2 for an int are accepted because the server parses them by
    // column type.
    const std::vector<std::pair<FilterItem, std::vector<std::int64_t>>> cases = {
        {{"code", FilterOp::Eq, "007"}, {1}},
        {{"code", FilterOp::In, "42|7"}, {2}},
        {{"born", FilterOp::Gte, "2024-03-01"}, {2}},
        {{"born", FilterOp::Between, "2023-12-31|2024-02-01"}, {1}},
        {{"at", FilterOp::Lt, "2024-01-01T13:00:00+02:00"}, {1}},
        {{"u", FilterOp::Eq, "B0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"}, {2}},
        {{"ok", FilterOp::Eq, "1"}, {1}},
        {{"id", FilterOp::Eq, "+2"}, {2}},
    };
    for (const auto& [filter, expected] : cases) {
        auto got = page(engine, "browse.typed", {{"id", SortDirection::Asc}}, {filter}, 0, 10);
        ASSERT_TRUE(got) << filter.column << " " << filter.value << ": " << got.error().display();
        EXPECT_EQ(ids(*got), expected) << filter.column << " " << filter.value;
    }
    // The word is no date, so the server refuses it; the error is reported and not turned into an
    // empty page.
    auto refused = page(engine, "browse.typed", {}, {{"born", FilterOp::Eq, "soon"}}, 0, 10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, DbError::Kind::driver);
}

}  // namespace
}  // namespace kestrova::db::browse

namespace kestrova::db::browse {
namespace {

// The data route's answer is written straight as text: per engine, a row of
// awkward values (quotes, backslashes, control characters, emoji, extremes,
// byte data, text that is not UTF-8) and a row of NULLs, byte for byte, and
// the socket's pieces carry the same rows.
TEST_F(BrowseEngines, PageTextAndSocketPiecesAreExactJson) {
    struct Case {
        // Position in the shared engine list.
        std::size_t engine;
        std::string table;
        std::vector<std::string> fixture;
        // The expected answer from the opening brace to the comma after the rows. Stopping before
        // the offset lets the same text serve for the data route and for the joined pieces.
        std::string rows;
    };
    const std::string awkward = "q\\\"b\\\\ t\\t n\\n c\\u0001 d\x7f \xc3\xa9\xf0\x9f\x98\x80";
    const std::vector<Case> cases = {
        {0,
         "browse.page_text",
         {"CREATE TABLE browse.page_text (id int8 PRIMARY KEY, t text, f8 float8, f4 float4, j jsonb, by bytea, "
          "tz timestamptz, d date, n numeric, b bool)",
          R"(INSERT INTO browse.page_text VALUES (-9223372036854775808, E'q"b\\ t\t n\n c\x01 d\x7f )"
          "\xc3\xa9\xf0\x9f\x98\x80"
          R"(', '-1.5e-10', '0.1', '{"b":[1.0,"x\"y"],"a":null}', '\xff00', '2024-12-31 23:30:00-01:30', '12000-01-01', )"
          R"(-0.000, false), (1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL))"},
         R"({"columns":["id","t","f8","f4","j","by","tz","d","n","b"],"rows":[[-9223372036854775808,")" + awkward +
             R"(",-1.5e-10,0.1,{"a":null,"b":[1.0,"x\"y"]},"[BLOB 2 bytes]","2025-01-01T01:00:00+00:00",)"
             R"("+12000-01-01","0.000",false],[1,null,null,null,null,null,null,null,null,null]],)"},
        {1,
         test::mariadb_server().database + ".page_text",
         {"DROP TABLE IF EXISTS page_text",
          "CREATE TABLE page_text (id bigint PRIMARY KEY, u bigint unsigned, t varchar(60) CHARACTER SET utf8mb4, "
          "d double, bt bit(1), vb varbinary(8), lb longblob, amount decimal(6,2), dt datetime)",
          R"(INSERT INTO page_text VALUES (-9223372036854775808, 18446744073709551615, )"
          R"(CONCAT('q"b\\ t\t n\n c\Z ', _utf8mb4 x'c3a9f09f9880'), 1e300, b'1', x'00ff', '42', -10.25, '2024-05-01 12:30:00'), )"
          R"((1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL))"},
         R"({"columns":["id","u","t","d","bt","vb","lb","amount","dt"],"rows":[[-9223372036854775808,)"
         R"(18446744073709551615,"q\"b\\ t\t n\n c\u001a )"
         "\xc3\xa9\xf0\x9f\x98\x80"
         R"(",1e+300,true,"[BLOB 2 bytes]",42,"-10.25",)"
         R"("2024-05-01 12:30:00"],[1,null,null,null,null,null,null,null,null]],)"},
        {2,
         "page_text",
         {"CREATE TABLE page_text (id INTEGER PRIMARY KEY, t TEXT, r REAL, b BLOB, bad TEXT)",
          R"(INSERT INTO page_text VALUES (-9223372036854775808, 'q"b\ t' || char(9) || ' n' || char(10) || )"
          R"(' c' || char(1) || ' d' || char(127) || ' é😀', 1e300, x'0102ff', CAST(x'c3' AS TEXT)), )"
          R"((1, NULL, NULL, NULL, NULL))"},
         R"({"columns":["id","t","r","b","bad"],"rows":[[-9223372036854775808,")" + awkward +
             R"(",1e+300,"[BLOB 3 bytes]","[BLOB 1 bytes]"],[1,null,null,null,null]],)"},
    };
    for (const auto& c : cases) {
        const auto& engine = engines->at(c.engine);
        exec(engine.handle, c.fixture);
        const std::vector<SortItem> sort = {{"id", SortDirection::Asc}};
        auto text = test::run_task([&]() { return fetch_table_data_text(engine.handle, {c.table, sort, {}, 0, 10}); });
        ASSERT_TRUE(text) << engine.name << ": " << text.error().display();
        // The limit of 10 exceeds the two rows, so the tail must say that nothing follows.
        EXPECT_EQ(*text, c.rows + R"("offset":0,"limit":10,"hasMore":false})") << engine.name;

        // The socket's pieces carry the same rows: one row to a piece, or all in one.
        for (std::uint64_t piece_rows : {1, 10}) {
            auto pieces = test::run_task([&]() {
                return fetch_table_data_pieces(engine.handle, {c.table, sort, {}, 0, 10}, piece_rows,
                                               util::CancellationToken());
            });
            ASSERT_TRUE(pieces) << engine.name << ": " << pieces.error().display();
            EXPECT_FALSE(pieces->hasMore);
            std::string joined;
            std::vector<std::uint64_t> counts;
            for (const auto& piece : pieces->pieces) {
                if (!joined.empty()) joined += ",";
                // Each piece is a JSON array of its own, so its outer brackets are cut off and the
                // contents joined with commas to rebuild one rows array.
                joined += piece.rows.substr(1, piece.rows.size() - 2);
                counts.push_back(piece.count);
            }
            // Two rows make two pieces of one row, or a single piece of two when the size is 10.
            const std::vector<std::uint64_t> expected_counts = piece_rows == 1 ? std::vector<std::uint64_t>{1, 1}
                                                                               : std::vector<std::uint64_t>{2};
            EXPECT_EQ(counts, expected_counts);
            // The rebuilt text must equal the data route's bytes, so both ways of writing a page
            // give the same cells.
            EXPECT_EQ(R"({"columns":)" + pieces->columns + R"(,"rows":[)" + joined + "],", c.rows) << engine.name;
        }
        // The limit is 1 and the table has two rows, so the extra row sets hasMore. The large
        // piece size shows that this row is not counted or sent in the piece.
        auto cut = test::run_task([&]() {
            return fetch_table_data_pieces(engine.handle, {c.table, sort, {}, 0, 1}, 500, util::CancellationToken());
        });
        ASSERT_TRUE(cut);
        EXPECT_TRUE(cut->hasMore);
        ASSERT_EQ(cut->pieces.size(), 1u);
        EXPECT_EQ(cut->pieces.front().count, 1u);

        // A window that cuts the rows, and one past them.
        auto first = test::run_task([&]() { return fetch_table_data_text(engine.handle, {c.table, sort, {}, 0, 1}); });
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->ends_with(R"(]],"offset":0,"limit":1,"hasMore":true})")) << *first;
        auto past = test::run_task([&]() { return fetch_table_data_text(engine.handle, {c.table, sort, {}, 5, 0}); });
        ASSERT_TRUE(past);
        // Offset 5 is past both rows. With nothing read there are no column names, and although
        // the limit is 0, nothing more follows.
        EXPECT_EQ(*past, R"({"columns":[],"rows":[],"offset":5,"limit":0,"hasMore":false})");
    }
}

}  // namespace
}  // namespace kestrova::db::browse
