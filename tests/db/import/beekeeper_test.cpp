/*
 * Builds small SQLite stores in a temporary folder, reads them through beekeeper::read_connections
 * and compares the results as JSON text. Ids differ from read to read, so each record first passes
 * through without_id, which checks the form of the id and blanks it. The first test pins how a
 * cell's type and value decide the field; the second separates files that merely hold nothing
 * usable from a path that can't be opened.
 */
#include <gtest/gtest.h>

#include "db/import/beekeeper.hpp"
#include "db/import/discovered.hpp"
#include "store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::db::import {
namespace {

using test_support::expected_record;
using test_support::make_store;
using test_support::without_id;

// The password column is there so that a filled cell can be shown to go nowhere: expected_record
// fixes passwordKeychainRef to null.
constexpr const char* table =
    "CREATE TABLE saved_connection (id INTEGER PRIMARY KEY, name, connectionType, host, port, username, "
    "defaultDatabase, password);";

TEST(BeekeeperStore, RowsOfKnownEnginesBecomeRecordsByTheCellRules) {
    test::TempDir dir;
    const auto path = dir.path() / "app.db";
    // Engine names match as whole words in either case, so 'MongoDB' passes while 'mongo' and '
    // redis' with its leading space are skipped. A port must be an integer cell from 0 to 65535:
    // 65536, -1, the text '5432' and the real 5432.0 become null without losing the row.
    make_store(path, std::string(table) + R"(
        INSERT INTO saved_connection (name, connectionType, host, port, username, defaultDatabase, password) VALUES
          ('pg', 'PostgreSQL', 'db.local', 5432, 'alice', 'app', 'hunter2-secret'),
          (NULL, 'postgresql', NULL, 0, '', NULL, NULL),
          ('maria', 'MariaDB', 'h', 65535, NULL, NULL, NULL),
          ('skip1', 'postgres', 'h', 1, NULL, NULL, NULL),
          ('skip2', 'mongo', 'h', 1, NULL, NULL, NULL),
          ('skip3', ' redis', 'h', 1, NULL, NULL, NULL),
          ('skip4', NULL, 'h', 1, NULL, NULL, NULL),
          ('skip5', 'sqlserver', 'h', 1, NULL, NULL, NULL),
          ('mg', 'MongoDB', 'm', 65536, NULL, NULL, NULL),
          ('rd', 'Redis', 'r', -1, NULL, NULL, NULL),
          ('lite', 'SQLite', NULL, '5432', NULL, '/data/x.db', NULL),
          ('odd', 'redis', X'6869', 5432.0, CAST(X'FF' AS TEXT), 7, NULL);
    )");
    auto found = beekeeper::read_connections(path);
    ASSERT_TRUE(found) << found.error().display();
    std::vector<std::string> records;
    for (const auto& connection : *found) {
        EXPECT_EQ(connection.source, ImportSource::beekeeper);
        EXPECT_EQ(connection.displayName, connection.record.name);
        records.push_back(without_id(connection));
    }
    // A NULL name becomes an empty text, but a NULL host stays null. In the row 'odd' the blob
    // host, the username that isn't valid UTF-8 and the integer database each turn into null.
    const std::vector<std::string> expected = {
        expected_record("pg", "postgres", R"("db.local")", "5432", R"("alice")", R"("app")"),
        expected_record("", "postgres", "null", "0", R"("")", "null"),
        expected_record("maria", "mysql", R"("h")", "65535", "null", "null"),
        expected_record("mg", "mongo", R"("m")", "null", "null", "null"),
        expected_record("rd", "redis", R"("r")", "null", "null", "null"),
        expected_record("lite", "sqlite", "null", "null", "null", R"("/data/x.db")"),
        expected_record("odd", "redis", "null", "null", "null", "null"),
    };
    EXPECT_EQ(records, expected);
    EXPECT_NE((*found)[0].record.id, (*found)[1].record.id);

    auto again = beekeeper::read_connections(path).value();
    // Ids are made anew on each read, so they can't be used to recognise a connection seen
    // earlier.
    EXPECT_NE(again[0].record.id, (*found)[0].record.id);
}

TEST(BeekeeperStore, StoresWithoutTheTableAreEmptyAndMissingOnesFail) {
    test::TempDir dir;
    // The last script has the table and a redis row but no defaultDatabase column; that gives an
    // empty result, not an error.
    const std::vector<std::string> scripts = {
        "", "CREATE TABLE other (x);",
        "CREATE TABLE saved_connection (name, connectionType, host, port, username);"
        "INSERT INTO saved_connection VALUES ('a', 'redis', 'h', 1, 'u');"};
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const auto path = dir.path() / ("s" + std::to_string(i) + ".db");
        make_store(path, scripts[i]);
        auto found = beekeeper::read_connections(path);
        ASSERT_TRUE(found) << scripts[i];
        EXPECT_TRUE(found->empty());
    }
    test::write_file(dir.path() / "empty.db", "");
    EXPECT_TRUE(beekeeper::read_connections(dir.path() / "empty.db").value().empty());
    test::write_file(dir.path() / "text.db", "not a database at all, just some words in a file\n");
    EXPECT_TRUE(beekeeper::read_connections(dir.path() / "text.db").value().empty());

    auto missing = beekeeper::read_connections(dir.path() / "missing.db");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().display().starts_with("driver error: open beekeeper app.db: "));
    // SQLite creates a missing file when opened with its default flags, so the reader must open
    // without that.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.db"));
}

}  // namespace
}  // namespace kestrova::db::import
