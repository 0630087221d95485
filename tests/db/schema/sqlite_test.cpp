/*
 * Checks schema introspection and definition texts against real SQLite files. For each test the
 * fixture constructor builds two databases in a temporary folder through the plain sqlite3 API,
 * one from the SQL script and one without any objects, and only then opens the first through the
 * code under test. The tests read that handle in two ways: as JSON for the whole schema, compared
 * with an expected file, or as the definition text of one named table. The destructor closes the
 * handle.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "db/schema/ddl.hpp"
#include "fixtures.hpp"
#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::db::introspect {
namespace {

using test::run_task;

// A keyed table, a WITHOUT ROWID table with a composite key declared out of
// column order, single- and two-column foreign keys, an expression index, a
// view with an instead-of trigger, triggers whose name or body holds other
// event words, and names holding quotes, backticks and dots.
constexpr const char* sqlite_fixture_sql = R"sql(
CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, born DATE DEFAULT '1900-01-01');
CREATE TABLE pairs (a TEXT NOT NULL, b INTEGER NOT NULL, note, PRIMARY KEY (b, a)) WITHOUT ROWID;
CREATE TABLE loans (
    id INTEGER PRIMARY KEY,
    author_id INTEGER REFERENCES authors(id) ON DELETE CASCADE,
    pa TEXT,
    pb INTEGER,
    whole REFERENCES authors,
    FOREIGN KEY (pb, pa) REFERENCES pairs(b, a)
);
CREATE INDEX loans_author ON loans(author_id, lower(pa));
CREATE TABLE "we""ird.name" ("col""q" INTEGER, `back``tick` TEXT);
CREATE VIEW author_names AS SELECT name FROM authors;
CREATE TRIGGER loans_log AFTER UPDATE ON loans BEGIN INSERT INTO authors(name) VALUES ('x'); END;
CREATE TRIGGER before_insert_audit AFTER DELETE ON authors BEGIN UPDATE loans SET pa = NULL WHERE author_id = old.id; END;
create trigger names_instead instead of delete on author_names begin delete from authors where name = old.name; end;
)sql";

class SqliteSchema : public testing::Test {
protected:
    SqliteSchema() {
        sqlite3* db = nullptr;
        sqlite3_open((folder.path() / "fixture.db").c_str(), &db);
        char* message = nullptr;
        const int rc = sqlite3_exec(db, sqlite_fixture_sql, nullptr, nullptr, &message);
        // A constructor cannot use the ASSERT macros, since they return from the function, so a
        // broken script is only recorded here and the test body still runs.
        EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
        // Freeing null is allowed, so the success path, where no message was set, needs no branch.
        sqlite3_free(message);
        sqlite3_close(db);
        sqlite3_open((folder.path() / "empty.db").c_str(), &db);
        // SQLite creates the file only on the first write; setting the version writes the header,
        // so empty.db exists on disk while holding no tables.
        sqlite3_exec(db, "PRAGMA user_version = 1", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        handle = test::schema::open_handle(test::schema::sqlite_record(folder.path() / "fixture.db"), "");
    }
    ~SqliteSchema() override { test::schema::close(std::move(handle)); }

    std::expected<std::string, DbError> ddl(std::string reference) {
        return run_task([&]() { return table_ddl(handle, reference); });
    }

    test::TempDir folder;
    DbHandle handle;
};

TEST_F(SqliteSchema, DescribesTheFixtureAsTheExpectedFileShows) {
    const auto actual = test::schema::schema_json(test::schema::introspect(handle));
    const auto expected = test::schema::expected_json("sqlite.json");
    EXPECT_EQ(actual, expected) << actual.dump(2);
}

TEST_F(SqliteSchema, AnEmptyDatabaseHasOneEmptyMainSchema) {
    auto empty = test::schema::open_handle(test::schema::sqlite_record(folder.path() / "empty.db"), "");
    // Comparing the dumped text fixes the key order and the spacing as well as the content, and
    // shows that empty groups are written out rather than left out.
    EXPECT_EQ(test::schema::schema_json(test::schema::introspect(empty)).dump(),
              R"({"schemas":{"main":{"tables":{},"views":{},"functions":{}}}})");
    test::schema::close(std::move(empty));
}

TEST_F(SqliteSchema, DefinitionTextsAreTheStoredStatements) {
    struct Case {
        // Either plain "table" or "qualifier.table".
        std::string reference;
        // An empty text stands for a call that succeeds and finds no table, not for an error.
        std::string text;
    };
    // SQLite stores a statement without its final semicolon, so the expected texts show one added
    // to each. Only the first dot separates a qualifier: "x.we\"ird.name" drops "x" and finds the
    // table whose own name holds a dot.
    const Case cases[] = {
        // Automatic indexes have no stored text: no index part.
        {"pairs",
         "-- Table Definition\nCREATE TABLE pairs (a TEXT NOT NULL, b INTEGER NOT NULL, note, PRIMARY KEY "
         "(b, a)) WITHOUT ROWID;\n"},
        // The qualifier is ignored; indexes with stored text and triggers follow by name.
        {"main.loans",
         "-- Table Definition\nCREATE TABLE loans (\n    id INTEGER PRIMARY KEY,\n    author_id INTEGER REFERENCES "
         "authors(id) ON DELETE CASCADE,\n    pa TEXT,\n    pb INTEGER,\n    whole REFERENCES authors,\n    FOREIGN "
         "KEY (pb, pa) REFERENCES pairs(b, a)\n);\n\n-- Indices\nCREATE INDEX loans_author ON loans(author_id, "
         "lower(pa));\n\n-- Triggers\nCREATE TRIGGER loans_log AFTER UPDATE ON loans BEGIN INSERT INTO "
         "authors(name) VALUES ('x'); END;\n"},
        {"we\"ird.name", ""},  // split at the dot: the table "ird.name" does not exist
        {"x.we\"ird.name",
         "-- Table Definition\nCREATE TABLE \"we\"\"ird.name\" (\"col\"\"q\" INTEGER, `back``tick` "
         "TEXT);\n"},
        {"missing", ""},
    };
    for (const auto& c : cases) {
        auto text = ddl(c.reference);
        ASSERT_TRUE(text) << c.reference << ": " << text.error().display();
        EXPECT_EQ(*text, c.text) << c.reference;
    }
}

}  // namespace
}  // namespace kestrova::db::introspect
