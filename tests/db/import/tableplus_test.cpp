/*
 * Checks a reader that has no fixed table name to go by: it looks through the tables of an SQLite
 * store, picks those that look like connections and turns their rows into records. The big test
 * puts accepted and rejected tables in one store and checks the count, the first ten records and
 * the last. The others take pick_field alone, which chooses among column names, and the stores
 * that are empty, broken or missing.
 */
#include <gtest/gtest.h>

#include "db/import/discovered.hpp"
#include "db/import/tableplus.hpp"
#include "store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::db::import {
namespace {

using test_support::expected_record;
using test_support::make_store;
using test_support::without_id;

// Checks what each found connection must satisfy and returns the blanked JSON texts. The checks
// are non-fatal because GoogleTest's fatal ones need a function that returns void.
std::vector<std::string> records_of(const std::vector<DiscoveredConnection>& found) {
    std::vector<std::string> out;
    for (const auto& connection : found) {
        EXPECT_EQ(connection.source, ImportSource::table_plus);
        EXPECT_EQ(connection.displayName, connection.record.name);
        out.push_back(without_id(connection));
    }
    return out;
}

TEST(TablePlusStore, QualifyingTablesGiveOneRecordPerRowOfAKnownDriver) {
    test::TempDir dir;
    const auto path = dir.path() / "Connections.db";
    // In this script a driver column is what makes a table count: HostOnly and Servers have none
    // and give nothing, though DBType can stand in for an empty Driver in row 5. AppSecrets and
    // user_credentials do have one and are still left out, by their names. The doubled quote in
    // "we""ird" checks that table names are quoted when they are read.
    std::string script = R"(
        CREATE TABLE Connections (Id, Driver, DBType, Name, Title, Host, Server, Port, User, Database, Password);
        INSERT INTO Connections VALUES
          (1, 'PostgreSQL', NULL, 'pg', NULL, 'db.local', NULL, 5432, 'alice', 'app', 'hunter2-secret'),
          (2, 'POSTGRES', NULL, NULL, 'titled', X'6869', 'srv', '5432', NULL, NULL, NULL),
          (3, 'MariaDB', NULL, 'maria', NULL, 'h', NULL, '+5432', NULL, NULL, NULL),
          (4, 'MongoDB', NULL, 'mg', NULL, 'h', NULL, 5432.0, NULL, NULL, NULL),
          (5, '', 'Redis', 'rd', NULL, 'h', NULL, '-1', NULL, NULL, NULL),
          (6, ' redis', NULL, 'skip', NULL, 'h', NULL, 1, NULL, NULL, NULL),
          (7, 'mysql 8', NULL, 'skip', NULL, 'h', NULL, 1, NULL, NULL, NULL),
          (8, 'sqlite', NULL, '', NULL, NULL, NULL, '65536', NULL, '/data/x.db', NULL),
          (9, 'redis', NULL, 'r', NULL, 'h', NULL, '5432.5', NULL, NULL, NULL),
          (10, 'redis', NULL, 'r', NULL, 'h', NULL, ' 5432', NULL, NULL, NULL),
          (11, 'redis', NULL, 'r', NULL, 'h', NULL, '', NULL, NULL, NULL);
        CREATE TABLE AppSecrets (host, driver, name);
        INSERT INTO AppSecrets VALUES ('secret-host', 'redis', 'from secrets');
        CREATE TABLE user_credentials (host, driver);
        INSERT INTO user_credentials VALUES ('cred-host', 'redis');
        CREATE TABLE HostOnly (HOST, name);
        INSERT INTO HostOnly VALUES ('x', 'no driver');
        CREATE TABLE Servers (Server, Port, Username, DBType);
        INSERT INTO Servers VALUES ('s', 1, 'u', 'redis');
        CREATE TABLE "we""ird" (driver, HOST, Server);
        INSERT INTO "we""ird" VALUES ('redis', 'exact-case-loses', 'server-wins');
        CREATE TABLE many (driver, name);
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250)
          INSERT INTO many SELECT 'redis', 'row' || i FROM n;
    )";
    make_store(path, script);
    auto found = tableplus::read_connections(path);
    ASSERT_TRUE(found) << found.error().display();
    // Connections gives 9 of its 11 rows, as ' redis' and 'mysql 8' aren't known drivers. The
    // oddly named table gives 1, and the table with 250 rows stops at 200. The limit is per table,
    // since ten records came before.
    ASSERT_EQ(found->size(), 9u + 1u + 200u);
    const auto records = records_of(*found);
    // Row 2 has no Name and a blob for Host, so Title and Server fill in. Ports are read more
    // loosely than in the Beekeeper store: '5432', '+5432' and 5432.0 all give 5432, but '-1',
    // '65536', '5432.5', ' 5432' and '' give null.
    const std::vector<std::string> first = {
        expected_record("pg", "postgres", R"("db.local")", "5432", R"("alice")", R"("app")"),
        expected_record("titled", "postgres", R"("srv")", "5432", "null", "null"),
        expected_record("maria", "mysql", R"("h")", "5432", "null", "null"),
        expected_record("mg", "mongo", R"("h")", "5432", "null", "null"),
        expected_record("rd", "redis", R"("h")", "null", "null", "null"),
        expected_record("", "sqlite", "null", "null", "null", R"("/data/x.db")"),
        expected_record("r", "redis", R"("h")", "null", "null", "null"),
        expected_record("r", "redis", R"("h")", "null", "null", "null"),
        expected_record("r", "redis", R"("h")", "null", "null", "null"),
        expected_record("", "redis", R"("server-wins")", "null", "null", "null"),
    };
    EXPECT_EQ(std::vector<std::string>(records.begin(), records.begin() + 10), first);
    EXPECT_EQ(found->back().record.name, "row200");
    // Neither a stored password nor a host from the two left-out tables may turn up anywhere in a
    // record's text.
    for (const auto& record : records) {
        EXPECT_EQ(record.find("hunter2"), std::string::npos);
        EXPECT_EQ(record.find("secret-host"), std::string::npos);
        EXPECT_EQ(record.find("cred-host"), std::string::npos);
    }
}

TEST(TablePlusStore, PickFieldPrefersExactNamesAndSkipsEmptyTexts) {
    const tableplus::RowMap row = {{"HOST", "upper"}, {"Server", "srv"}, {"name", ""}, {"Title", "t"}};
    // Exact names are tried over the whole list before case is ignored. Server matches exactly and
    // so beats HOST, which wins only in the next line, where Server isn't asked for.
    EXPECT_EQ(tableplus::pick_field(row, {"Host", "host", "Server"}), "srv");
    EXPECT_EQ(tableplus::pick_field(row, {"Host", "host"}), "upper");
    // The column name matches but is empty, so the search goes on to Title.
    EXPECT_EQ(tableplus::pick_field(row, {"Name", "name", "Title"}), "t");
    EXPECT_EQ(tableplus::pick_field(row, {"Port"}), std::nullopt);
}

TEST(TablePlusStore, EmptyBrokenAndMissingStores) {
    test::TempDir dir;
    make_store(dir.path() / "none.db", "");
    EXPECT_TRUE(tableplus::read_connections(dir.path() / "none.db").value().empty());
    test::write_file(dir.path() / "empty.db", "");
    EXPECT_TRUE(tableplus::read_connections(dir.path() / "empty.db").value().empty());
    test::write_file(dir.path() / "text.db", "not a database at all, just some words in a file\n");
    auto broken = tableplus::read_connections(dir.path() / "text.db");
    ASSERT_FALSE(broken);
    // SQLite doesn't read the header until the first query, so a text file opens without complaint
    // and fails only when the tables are listed.
    EXPECT_TRUE(broken.error().display().starts_with("driver error: list tables: ")) << broken.error().display();
    auto missing = tableplus::read_connections(dir.path() / "missing.db");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().display().starts_with("driver error: open tableplus db: "));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.db"));

    make_store(dir.path() / "bad-text.db",
               "CREATE TABLE c (driver, host); INSERT INTO c VALUES ('redis', CAST(X'FF' AS TEXT));");
    // One text cell that isn't valid UTF-8 fails the whole read here, while the Beekeeper reader
    // turns such a cell into null.
    EXPECT_FALSE(tableplus::read_connections(dir.path() / "bad-text.db"));
}

}  // namespace
}  // namespace kestrova::db::import
