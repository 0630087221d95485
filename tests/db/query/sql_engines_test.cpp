/*
 * Runs SQL texts through run_query on PostgreSQL, MariaDB and SQLite and checks the behaviour they
 * must share: statement order, transactions, errors, parameters, limits and cancelling. engines()
 * connects each engine on first use and the tests share the handles, so a test has to drop the
 * ordinary tables it creates, and several end with a plain query to show that the engine still
 * works. The later tests cover what differs: how values become JSON cells, COPY in PostgreSQL, and
 * interrupting SQLite on a leased connection.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

#include "db/connection.hpp"
#include "db/driver/sqlite.hpp"
#include "db/query/run_query.hpp"
#include "db/value_depth.hpp"
#include "support/db_servers.hpp"
#include "support/eventually.hpp"
#include "support/io_threads.hpp"
#include "support/nested_values.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::db::query {
namespace {

using Json = nlohmann::ordered_json;
using settings::DatabaseConnection;
using settings::DbDriver;

// Each engine once, connected for the whole test program.
struct Engine {
    std::string name;
    DbHandle handle;
    std::string sleep_sql;    // runs for half a minute unless stopped
    std::string running_sql;  // counts the sleeping statements the server runs now (SQL engines with servers)
};

// Failure is thrown because this runs while a static is being initialized, where no gtest
// assertion could end the test. The static then stays uninitialized, and the next use tries again.
DbHandle open(const DatabaseConnection& record, std::optional<std::string> password) {
    auto handle = test::run_task([&]() { return connect(record, password, std::nullopt); });
    if (!handle) throw std::runtime_error(handle.error().display());
    return *handle;
}

// The directory is static, so the file lasts as long as the program and every call returns the
// same path. sqlite3_open creates the file if there is none, and the handle is closed again before
// the driver opens its own.
std::filesystem::path scratch_sqlite() {
    static test::TempDir dir;
    const auto path = dir.path() / "engine.db";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_close(db);
    return path;
}

const std::vector<Engine>& engines() {
    static const std::vector<Engine> all = [] {
        std::vector<Engine> out;
        const auto& pg = test::postgres_server();
        // The counting query compares the whole statement text, so it must repeat the sleep
        // statement exactly, and it does not count itself. The state is checked too, because
        // PostgreSQL goes on showing the last query of an idle connection.
        out.push_back(
            {"postgres", open(test::server_record(DbDriver::postgres, pg, "q1"), pg.password), "SELECT pg_sleep(30)",
             "SELECT count(*) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(30)' AND state = 'active'"});
        const auto& maria = test::mariadb_server();
        out.push_back({"mariadb", open(test::server_record(DbDriver::mariadb, maria, "q1"), maria.password),
                       "SELECT SLEEP(30)",
                       "SELECT count(*) FROM information_schema.processlist WHERE info = 'SELECT SLEEP(30)'"});
        DatabaseConnection lite;
        lite.id = "lite";
        lite.driver = DbDriver::sqlite;
        lite.filePath = scratch_sqlite().string();
        // The recursion has no end condition, so the statement runs until it is interrupted.
        // SQLite has no server to ask what is running, hence the empty last field, which the
        // cancel test checks for.
        out.push_back({"sqlite", open(lite, std::nullopt),
                       "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c", ""});
        return out;
    }();
    return all;
}

const Engine& engine(std::string_view name) {
    for (const auto& e : engines())
        if (e.name == name) return e;
    throw std::runtime_error("no engine");
}

sql::Params params_of(const Json& list) {
    sql::Params out;
    for (const auto& value : list) out.emplace_back(value);
    return out;
}

std::expected<std::vector<ResultSet>, DbError> run(const Engine& e, std::string_view text,
                                                   const Json& params = Json::array(),
                                                   util::CancellationToken token = {}, sql::ResultLimits limits = {}) {
    const auto list = params_of(params);
    // run_task returns only when the query is done, so the lambda can refer to the local list and
    // the other arguments.
    return test::run_task([&]() { return run_query(e.handle, std::nullopt, text, list, token, limits); });
}

// Comparing JSON values instead of text has one gap: nlohmann treats 1 and 1.0 as equal, so an
// integer and a float of the same value are not told apart.
Json rows_of(const ResultSet& set) {
    Json rows = Json::array();
    for (const auto& row : set.rows) rows.push_back(Json(row));
    return rows;
}

class SqlEngine : public testing::TestWithParam<std::string> {
protected:
    const Engine& e() const { return engine(GetParam()); }
};

TEST_P(SqlEngine, RunsEveryStatementOfATextOnOneConnection) {
    // A temporary table lives on one connection only: the later statements see it.
    auto results = run(e(),
                       "CREATE TEMPORARY TABLE carry (a INT);\n"
                       "INSERT INTO carry VALUES (1), (2); -- a comment ; with a semicolon\n"
                       "SELECT a FROM carry ORDER BY a;\n"
                       "SELECT a FROM carry WHERE a > 5;\n"
                       "DROP TABLE carry");
    ASSERT_TRUE(results) << results.error().display();
    ASSERT_EQ(results->size(), 5u);
    // An INSERT still takes its place in the results, only without columns, so the indexes follow
    // the statements of the text.
    EXPECT_TRUE((*results)[1].columns.empty());
    EXPECT_EQ((*results)[2].columns, std::vector<std::string>{"a"});
    EXPECT_EQ(rows_of((*results)[2]), Json::parse("[[1],[2]]"));
    EXPECT_EQ((*results)[2].rowCount, 2u);
    // No rows: no columns either, and nothing in rowsAffected.
    EXPECT_TRUE((*results)[3].columns.empty());
    EXPECT_EQ((*results)[3].rowCount, 0u);
    EXPECT_FALSE((*results)[3].rowsAffected);
}

TEST_P(SqlEngine, KeepsATransactionAcrossStatements) {
    // The table is created before BEGIN because PostgreSQL and SQLite would undo the creation in
    // the rollback as well. BEGIN and ROLLBACK each have a result, which puts the count at index
    // 4.
    auto results = run(e(),
                       "CREATE TEMPORARY TABLE tx (a INT); BEGIN; INSERT INTO tx VALUES (7); ROLLBACK; "
                       "SELECT count(*) AS n FROM tx; DROP TABLE tx");
    ASSERT_TRUE(results) << results.error().display();
    EXPECT_EQ(rows_of((*results)[4]), Json::parse("[[0]]"));
}

TEST_P(SqlEngine, ATransactionLeftOpenEndsWithItsRequest) {
    // This must be an ordinary table: a temporary one would be invisible if the next request used
    // another connection.
    ASSERT_TRUE(run(e(), "CREATE TABLE tx_open (a INT)"));
    auto left_open = run(e(), "BEGIN; INSERT INTO tx_open VALUES (1)");
    ASSERT_TRUE(left_open) << left_open.error().display();
    // The insert was rolled back; the next request runs outside any transaction.
    auto next = run(e(), "INSERT INTO tx_open VALUES (2); SELECT a FROM tx_open");
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_EQ(rows_of((*next)[1]), Json::parse("[[2]]"));
    // The error leaves the transaction open, with row 3 inserted. PostgreSQL would refuse further
    // statements until a rollback, so the following request works only if the connection was
    // reset. Row 2 alone then remains.
    auto failed = run(e(), "BEGIN; INSERT INTO tx_open VALUES (3); SELECT * FROM no_such_table");
    ASSERT_FALSE(failed);
    auto after = run(e(), "SELECT a FROM tx_open; DROP TABLE tx_open");
    ASSERT_TRUE(after) << after.error().display();
    EXPECT_EQ(rows_of((*after)[0]), Json::parse("[[2]]"));
}

TEST_P(SqlEngine, ABlankTextRunsNothingAndABrokenOneRunsNothingEither) {
    auto blank = run(e(), " ; \n -- nothing\n");
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->empty());

    // The whole text is parsed before its first statement runs, so the open quote in the second
    // prevents the first as well. Had parse_probe been created, the CREATE below would fail
    // because the table exists.
    auto broken = run(e(), "CREATE TABLE parse_probe (a INT); SELECT 'open");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, DbError::Kind::invalid_input);
    EXPECT_TRUE(broken.error().display().starts_with("invalid input: parse error: unterminated quoted string"));
    auto created = run(e(), "CREATE TABLE parse_probe (a INT); DROP TABLE parse_probe");
    EXPECT_TRUE(created) << "the first statement ran: " << created.error().display();
}

TEST_P(SqlEngine, AServerErrorEndsTheTextWithTheDriversMessage) {
    auto results = run(e(), "SELECT 1; SELECT * FROM no_such_table; SELECT 3");
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error().kind, DbError::Kind::driver);
    // Only the table name is looked for, as each engine words the message in its own way.
    EXPECT_NE(results.error().text.find("no_such_table"), std::string::npos) << results.error().text;
    // The connection went back in order: the next query runs.
    EXPECT_TRUE(run(e(), "SELECT 1"));
}

TEST_P(SqlEngine, BindsParametersToEveryStatementAndNullAsSqlNull) {
    // PostgreSQL numbers its parameters, and the cast gives this one a type that a bare null would
    // not reveal. The same list is bound to each statement in turn, so both see the null.
    const std::string mark = GetParam() == "postgres" ? "$1::text" : "?";
    auto results = run(e(), "SELECT " + mark + " IS NULL AS n; SELECT " + mark + " AS v", Json::parse("[null]"));
    ASSERT_TRUE(results) << results.error().display();
    // PostgreSQL answers with a boolean, the other engines with the integer 1.
    const Json is_null = rows_of((*results)[0])[0][0];
    EXPECT_TRUE(is_null == Json(true) || is_null == Json(1)) << is_null;
    EXPECT_EQ(rows_of((*results)[1])[0][0], nullptr);

    // One value for a statement without parameters is an error, not something to ignore.
    auto mismatch = run(e(), "SELECT 1", Json::parse("[1]"));
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().kind, DbError::Kind::driver);
}

TEST_P(SqlEngine, StopsAtTheResultLimitWithAClearErrorAndStaysUsable) {
    const std::string ten =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10) SELECT x FROM c";
    auto over_rows = run(e(), ten, Json::array(), {}, sql::ResultLimits{.max_rows = 3});
    ASSERT_FALSE(over_rows);
    EXPECT_EQ(over_rows.error().display(),
              "invalid input: result too large: more than 3 rows; narrow the query (LIMIT)");
    auto over_bytes = run(e(), ten, Json::array(), {}, sql::ResultLimits{.max_bytes = 100});
    ASSERT_FALSE(over_bytes);
    EXPECT_EQ(over_bytes.error().display(),
              "invalid input: result too large: more than 100 bytes; narrow the query (LIMIT)");
    // Twice ten rows stay within 20, and the query runs on the engine that has just refused two
    // answers.
    auto within = run(e(), ten + "; " + ten, Json::array(), {}, sql::ResultLimits{.max_rows = 20});
    ASSERT_TRUE(within) << within.error().display();
    EXPECT_EQ((*within)[1].rowCount, 10u);
}

TEST_P(SqlEngine, ACancelStopsTheRunningStatementOnTheServer) {
    test::IoThreads io(2);
    util::CancellationToken token;
    const Engine& eng = e();
    // The task refers to this list and to the token, so both must stay alive until the future is
    // ready.
    const sql::Params none;
    auto running = test::spawn_future(io.executor(), [&]() {
        return run_query(eng.handle, std::nullopt, eng.sleep_sql, none, token, sql::ResultLimits{});
    });
    // A failed count gives -1, which matches neither the 1 nor the 0 waited for, so an error
    // cannot pass as an answer.
    auto sleeping = [&]() -> std::int64_t {
        auto count = run(eng, eng.running_sql);
        return count ? (*count)[0].rows[0][0].get<std::int64_t>() : -1;
    };
    // Without this wait the cancel could come before the server has started the statement, and
    // nothing would show that a running one was stopped.
    if (!eng.running_sql.empty()) {
        ASSERT_TRUE(test::eventually([&] { return sleeping() == 1; }));
    }
    token.cancel();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    auto result = running.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "driver error: query cancelled");
    // The server stopped it rather than sleeping on.
    if (!eng.running_sql.empty()) {
        // Ten seconds is well short of the 30-second sleep, so a count of 0 means that the
        // statement was stopped and did not simply finish.
        EXPECT_TRUE(test::eventually([&] { return sleeping() == 0; }, std::chrono::seconds(10)));
    }
    EXPECT_TRUE(run(eng, "SELECT 1"));
}

// The engine name becomes the suffix of the test name, so it may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Engines, SqlEngine, testing::Values("postgres", "mariadb", "sqlite"),
                         [](const auto& info) { return info.param; });

struct CellCase {
    std::string engine;
    std::string sql;
    Json params;
    Json row;
};

// NaN and Infinity become null, since JSON has no form for them. A decimal stays a string, so
// 12.50 keeps its last digit and is not rounded. Binary data is replaced by its size. JSON from
// PostgreSQL becomes a real value, while SQLite has it as plain text and returns a string.
TEST(SqlCells, EachEngineAnswersItsValuesAsJsonCells) {
    // In the parameter rows, 9223372036854775808 is 2^63, one more than an int64 can hold, so it
    // comes back as a double. MariaDB and SQLite return true as 1 and take an object as its JSON
    // text, while PostgreSQL returns both as they were sent. The largest unsigned 64-bit value
    // from MariaDB must stay an integer.
    const std::vector<CellCase> cases = {
        {"postgres",
         "SELECT 1::int2, 2::int4, 3::int8, 1.5::float8, 'NaN'::float8, 'Infinity'::float4, true, "
         "'{\"a\":[1,2]}'::jsonb, '[1]'::json, decode('000102030405060708090a0b0c0d0e0f', 'hex'), NULL::text, "
         "12.50::numeric, '2024-01-02'::date, 'text', '7d9f5f2e-7d0b-4c1a-9d55-0a4c2b3e9f10'::uuid",
         Json::array(),
         Json::parse(R"([1,2,3,1.5,null,null,true,{"a":[1,2]},[1],"[BLOB 16 bytes]",null,"12.50","2024-01-02","text",)"
                     R"("7d9f5f2e-7d0b-4c1a-9d55-0a4c2b3e9f10"])")},
        {"postgres", "SELECT $1::text, $2::int8, $3::float8, $4::bool, $5::jsonb, $6::float8",
         Json::parse(R"(["a'b",-5,2.5,true,{"k":[1]},9223372036854775808])"),
         Json::parse(R"(["a'b",-5,2.5,true,{"k":[1]},9223372036854775808.0])")},
        {"mariadb",
         "SELECT CAST(-1 AS SIGNED), CAST(18446744073709551615 AS UNSIGNED), 1.5e0, 12.50, 'text', X'0102', "
         "NULL, DATE('2024-01-02')",
         Json::array(),
         Json::parse(R"([-1,18446744073709551615,1.5,"12.50","text","[BLOB 2 bytes]",null,"2024-01-02"])")},
        {"mariadb", "SELECT ?, ?, ?, ?, CAST(? AS CHAR), ?, CAST(? AS DOUBLE)",
         Json::parse(R"(["a'b",-5,2.5,true,{"k":[1]},null,9223372036854775808])"),
         Json::parse(R"(["a'b",-5,2.5,1,"{\"k\":[1]}",null,9223372036854775808.0])")},
        {"sqlite", "SELECT 1, 1.5, 'text', x'0102', NULL, '{\"a\":1}'", Json::array(),
         Json::parse(R"([1,1.5,"text","[BLOB 2 bytes]",null,"{\"a\":1}"])")},
        {"sqlite", "SELECT ?, ?, ?, ?, ?, ?", Json::parse(R"(["a'b",-5,2.5,true,{"k":[1]},9223372036854775808])"),
         Json::parse(R"(["a'b",-5,2.5,1,"{\"k\":[1]}",9223372036854775808.0])")},
    };
    for (const auto& c : cases) {
        auto results = run(engine(c.engine), c.sql, c.params);
        ASSERT_TRUE(results) << c.engine << ": " << c.sql << ": " << results.error().display();
        EXPECT_EQ(rows_of(results->front()), Json::array({c.row})) << c.engine << ": " << c.sql;
    }
}

// Answers are written by recursion: JSON nested past the bound stays its text.
TEST(SqlCells, PostgresJsonNestedPastTheBoundStaysText) {
    const std::string bound = std::to_string(max_value_depth);
    // The first column is nested exactly to the bound and must still be parsed, so the bound
    // itself is included. The second goes far past it and comes back as one string holding all its
    // brackets.
    auto results = run(engine("postgres"), "SELECT (repeat('[', " + bound + ") || repeat(']', " + bound +
                                               "))::jsonb, (repeat('[', 10000) || repeat(']', 10000))::json");
    ASSERT_TRUE(results) << results.error().display();
    const auto& row = results->front().rows.at(0);
    EXPECT_EQ(row.at(0), Json::parse(test::nested_json_arrays(max_value_depth)));
    EXPECT_EQ(row.at(1), Json(test::nested_json_arrays(10'000)));
}

TEST(PostgresCopy, CopyWithTheClientEndsWithAnErrorInsteadOfHanging) {
    const Engine& pg = engine("postgres");
    // COPY FROM STDIN makes the server wait for rows from the client, and COPY TO STDOUT sends
    // them outside the normal result flow. Either must be ended properly, or the query after the
    // loop could not run.
    for (const std::string text :
         {"CREATE TEMPORARY TABLE cp (a INT); COPY cp FROM STDIN", "COPY (SELECT 1) TO STDOUT"}) {
        auto results = run(pg, text);
        ASSERT_FALSE(results) << text;
        EXPECT_NE(results.error().text.find("is not supported here"), std::string::npos) << results.error().text;
    }
    EXPECT_TRUE(run(pg, "SELECT 1"));
}

TEST(SqliteLease, CancelInterruptsTheStatementRunningOnTheLease) {
    DatabaseConnection lite;
    lite.driver = DbDriver::sqlite;
    lite.filePath = scratch_sqlite().string();
    std::optional<std::string> password;
    auto pool = driver::SqlitePool::connect({lite, password, {}, {}});
    ASSERT_TRUE(pool);
    auto lease = (*pool)->lease();
    ASSERT_TRUE(lease);
    // sqlite3_exec blocks its thread, so it needs one of its own while this one interrupts it. The
    // lease is held by reference and must outlive the statement, which the loop below makes sure
    // of by waiting for its end.
    auto endless = std::async(std::launch::async, [&] {
        return sqlite3_exec(lease->get(), engine("sqlite").sleep_sql.c_str(), nullptr, nullptr, nullptr);
    });
    // An interrupt before the statement starts is lost, so it is repeated until the statement ends.
    while (endless.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) lease->cancel();
    EXPECT_EQ(endless.get(), SQLITE_INTERRUPT);
}

}  // namespace
}  // namespace kestrova::db::query
