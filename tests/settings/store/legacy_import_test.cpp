/*
 * Checks the one-time import of an old SQLite database into settings.json. Each test builds its
 * files in a temporary folder, then either reads the database directly or runs the whole import on
 * a SettingsHandle whose settings.json lies beside db.db. The import works in a fixed order: read
 * the rows, merge them into the document by id, save it, and only then rename db.db to
 * db.db.migrated. That order is what the failure tests rely on, since a step that fails leaves
 * db.db in place for another run.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "settings/legacy_import.hpp"
#include "settings/store.hpp"
#include "support/io_threads.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::settings {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// A legacy database built with plain SQL, so every storage class can be placed.
void make_database(const std::filesystem::path& file, const std::vector<std::string>& statements) {
    sqlite3* db = nullptr;
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // with whatever file is there.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    for (const auto& sql : statements) {
        char* error = nullptr;
        // One string may hold several statements, which sqlite3_exec runs in order.
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
    }
    // Closed before the code under test opens the file or renames it.
    sqlite3_close(db);
}

// The columns have no declared type on purpose. SQLite then converts nothing on insert, so '3'
// stays text and 2.5 stays a real. With an INTEGER column the text '3' would be stored as the
// number 3 and the storage class tests would prove nothing.
const std::string create_tables =
    "CREATE TABLE Project (id, path, name, sortOrder, icon, createdAt, lastOpened, layout);"
    "CREATE TABLE Session (id, projectId, title, customTitle, tabOrder, cliType, createdAt, updatedAt, hidden);";

// Standard output, and the lines logged as `err`, one per line.
std::string captured_run(SettingsHandle& handle, std::string& err) {
    testing::internal::CaptureStdout();
    test::LogCapture log;
    test::run_task([&]() { return migrate_legacy_database(handle); });
    // Callers pass the same string to several runs, so the lines of the run before have to go.
    err.clear();
    for (const auto& line : log.all()) err += line + "\n";
    return testing::internal::GetCapturedStdout();
}

TEST(LegacyDatabase, ValuesCountOnlyInTheirOwnStorageClass) {
    TempDir dir;
    auto file = dir / "db.db";
    // A value of the wrong class either falls back to a default or drops the row, depending on the
    // column. For projects, a bad name or icon drops the row, while a bad sortOrder, createdAt or
    // lastOpened falls back. For sessions, s3 is dropped as hidden, s4 because a NULL flag does
    // not count as 0, and s6 for its missing title.
    make_database(file,
                  {create_tables,
                   "INSERT INTO Project VALUES ('p1', '/one', 'One', 3, NULL, 'c1', 'o1', '{\"a\": 1}');"
                   "INSERT INTO Project VALUES ('p2', '/two', NULL, 1, NULL, 'c', 'o', NULL);"
                   "INSERT INTO Project VALUES ('p3', '/three', 'Three', 2.5, 'star', 4, NULL, ' [1, 2] ');"
                   "INSERT INTO Project VALUES ('p4', '/four', 'Four', '3', 7, 'c', 'o', '{} x');"
                   "INSERT INTO Project VALUES ('p5', '/five', 'Five', 9223372036854775807, NULL, 'c', 'o', 'nope');"
                   "INSERT INTO Project VALUES ('p6', '/six', CAST(X'66FF' AS TEXT), 1, NULL, 'c', 'o', NULL);"
                   "INSERT INTO Project VALUES ('p7', '/seven', 'Seven', -2147483648, X'00', 'c', 'o', NULL);",
                   "INSERT INTO Session VALUES ('s1', 'p1', 'Tab', 1, 2, 'claude', 'c', 'u', 0);"
                   "INSERT INTO Session VALUES ('s2', 'nowhere', 'Tab', -1, NULL, NULL, NULL, 5, false);"
                   "INSERT INTO Session VALUES ('s3', 'p1', 'Hidden', 0, 0, 'x', 'c', 'u', 1);"
                   "INSERT INTO Session VALUES ('s4', 'p1', 'Null hidden', 0, 0, 'x', 'c', 'u', NULL);"
                   "INSERT INTO Session VALUES ('s5', 'p1', 'Text flag', '1', 2147483648, 'x', 'c', 'u', 0);"
                   "INSERT INTO Session VALUES ('s6', 'p1', NULL, 0, 0, 'x', 'c', 'u', 0);"});
    testing::internal::CaptureStdout();
    auto data = read_legacy_database(file);
    // The counts are taken after rows were dropped: three of seven projects and three of six
    // sessions remain.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SQLite migration: read 3 projects, 3 sessions, 2 layouts\n");
    ASSERT_TRUE(data);

    ASSERT_EQ(data->projects.size(), 3u);  // p2 (no name), p4 (integer icon), p6 (not UTF-8), p7 (blob icon) left out
    const auto& p1 = data->projects[0];
    EXPECT_EQ(p1.id, "p1");
    EXPECT_EQ(p1.sortOrder, 3);
    EXPECT_FALSE(p1.icon);
    EXPECT_EQ(p1.createdAt, "c1");
    EXPECT_EQ(p1.lastOpened, "o1");
    const auto& p3 = data->projects[1];
    EXPECT_EQ(p3.sortOrder, 0);  // a real
    EXPECT_EQ(p3.icon, "star");
    EXPECT_EQ(p3.createdAt, "");  // an integer
    EXPECT_EQ(p3.lastOpened, "");
    EXPECT_EQ(data->projects[2].id, "p5");
    // The fallback is told apart from a plain cut to 32 bits, which would give -1 for this number.
    EXPECT_EQ(data->projects[2].sortOrder, 0);  // beyond 32 bits

    ASSERT_EQ(data->sessions.size(), 3u);
    const auto& s1 = data->sessions[0];
    EXPECT_TRUE(s1.customTitle);
    EXPECT_EQ(s1.tabOrder, 2);
    EXPECT_EQ(s1.cliType, "claude");
    const auto& s2 = data->sessions[1];
    // The reader does not check that the project exists, so a session pointing nowhere is kept.
    EXPECT_EQ(s2.projectId, "nowhere");
    EXPECT_TRUE(s2.customTitle);  // -1
    EXPECT_EQ(s2.tabOrder, 0);
    // A NULL cliType becomes auggie, not an empty string.
    EXPECT_EQ(s2.cliType, "auggie");
    EXPECT_EQ(s2.updatedAt, "");
    const auto& s5 = data->sessions[2];
    EXPECT_FALSE(s5.customTitle);  // the digit as text
    // 2147483648 is one more than a signed 32-bit number can hold, so it falls back to 0.
    EXPECT_EQ(s5.tabOrder, 0);

    // Layouts are kept apart as pairs of project id and content. A layout that is not JSON is left
    // out without dropping its project: p5 with 'nope' is still in the list above.
    ASSERT_EQ(data->layouts.size(), 2u);
    EXPECT_EQ(data->layouts[0].first, "p1");
    EXPECT_EQ(data->layouts[1].first, "p3");
}

TEST(LegacyDatabase, FilesWithoutTheTablesGiveEmptyLists) {
    TempDir dir;
    write_file(dir / "empty.db", "");
    write_file(dir / "text.db", "this is not a database, just some text that is long enough to have a header");
    make_database(dir / "other.db", {"CREATE TABLE Unrelated (x);"});
    // All three can be opened as files but have no tables to read, and that counts as a successful
    // read of nothing. SQLite takes a file of zero bytes for an empty database.
    for (const char* name : {"empty.db", "text.db", "other.db"}) {
        testing::internal::CaptureStdout();
        auto data = read_legacy_database(dir / name);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "SQLite migration: read 0 projects, 0 sessions, 0 layouts\n")
            << name;
        ASSERT_TRUE(data) << name;
    }
    // No value at all, unlike the empty lists above. The import treats the two differently: it
    // skips after a failed read, but saves and renames after an empty one.
    EXPECT_FALSE(read_legacy_database(dir / "missing.db"));
    std::filesystem::create_directory(dir / "folder.db");
    EXPECT_FALSE(read_legacy_database(dir / "folder.db"));
}

TEST(LegacyImport, MergesByIdSavesAndRenames) {
    TempDir dir;
    auto doc = default_settings();
    SettingsProject existing;
    existing.id = "p1";
    existing.path = "/kept";
    existing.name = "Kept";
    doc.projects.push_back(existing);
    SettingsHandle handle(doc, dir / "settings.json");
    // Two clashes of ids: p1 is already in the document, and p2 occurs twice in the database. In
    // both cases the entry that came first wins, so /kept and /two survive.
    make_database(dir / "db.db", {create_tables,
                                  "INSERT INTO Project VALUES ('p1', '/legacy', 'Legacy', 1, NULL, 'c', 'o', NULL);"
                                  "INSERT INTO Project VALUES ('p2', '/two', 'Two', 5, NULL, 'c', 'o', NULL);"
                                  "INSERT INTO Project VALUES ('p2', '/dup', 'Dup', 6, NULL, 'c', 'o', NULL);"
                                  "INSERT INTO Session VALUES ('s1', 'p2', 'Tab', 0, 4, 'claude', 'c', 'u', 0);"});
    // Left over from an earlier import. It must not stop the new run, and the rename at the end
    // replaces it.
    write_file(dir / "db.db.migrated", "older import");

    std::string err;
    auto out = captured_run(handle, err);
    const auto db = (dir / "db.db").string();
    const auto migrated = (dir / "db.db.migrated").string();
    // The read line says 3 projects because it counts rows before the merge, although only one of
    // them is added.
    EXPECT_EQ(out,
              "Both db.db and db.db.migrated exist — re-running migration for safety.\n"
              "Found legacy SQLite database at " +
                  db +
                  ". Migrating to settings.json...\n"
                  "SQLite migration: read 3 projects, 1 sessions, 0 layouts\n"
                  "SQLite migration complete. Database renamed to " +
                  migrated + "\n");
    EXPECT_EQ(err, "");
    EXPECT_FALSE(std::filesystem::exists(db));
    EXPECT_NE(read_file(migrated), "older import");

    // Read back from disk, so the test proves the save and not just the document in memory.
    auto saved = load_settings(dir / "settings.json").value();
    ASSERT_EQ(saved.projects.size(), 2u);
    EXPECT_EQ(saved.projects[0].path, "/kept");
    EXPECT_EQ(saved.projects[1].path, "/two");
    EXPECT_EQ(saved.projects[1].sortOrder, 5);
    ASSERT_EQ(saved.sessions.size(), 1u);
    EXPECT_EQ(saved.sessions[0].tabOrder, 4);

    // The next start finds nothing to do.
    out = captured_run(handle, err);
    // The leftover db.db.migrated alone does not start an import; only db.db does.
    EXPECT_EQ(out, "");
}

TEST(LegacyImport, EmptyDatabaseIsStillSavedAndRenamed) {
    TempDir dir;
    SettingsHandle handle(default_settings(), dir / "settings.json");
    write_file(dir / "db.db", "");
    std::string err;
    auto out = captured_run(handle, err);
    EXPECT_NE(out.find("SQLite migration: read 0 projects, 0 sessions, 0 layouts\n"), std::string::npos) << out;
    // The file is written even though nothing was added.
    EXPECT_TRUE(std::filesystem::exists(dir / "settings.json"));
    EXPECT_TRUE(std::filesystem::exists(dir / "db.db.migrated"));
}

TEST(LegacyImport, FailuresKeepTheDatabaseForTheNextStart) {
    TempDir dir;
    {
        // Unreadable: a folder named db.db.
        SettingsHandle handle(default_settings(), dir / "settings.json");
        // A folder can be found under the name but not read as a database, so the import stops
        // before the merge.
        std::filesystem::create_directory(dir / "db.db");
        std::string err;
        captured_run(handle, err);
        EXPECT_EQ(err, "SQLite migration: failed to read data, skipping.\n");
        // Nothing is saved after a failed read, and creating the handle does not write the file
        // either.
        EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
        std::filesystem::remove(dir / "db.db");
    }
    {
        // The save fails: the entries stay in memory, db.db keeps its name, and a later run adds no duplicates.
        make_database(dir / "db.db",
                      {create_tables, "INSERT INTO Project VALUES ('p1', '/a', 'A', 0, NULL, 'c', 'o', NULL);"});
        // A folder in the place of settings.json makes the last step of the save fail, since a
        // file cannot be renamed over a folder.
        std::filesystem::create_directory(dir / "settings.json");
        SettingsHandle handle(default_settings(), dir / "settings.json");
        std::string err;
        captured_run(handle, err);
        EXPECT_EQ(err,
                  "SQLite migration: failed to persist settings: Failed to rename settings file: Is a directory "
                  "(os error 21)\n");
        EXPECT_TRUE(std::filesystem::exists(dir / "db.db"));
        std::filesystem::remove(dir / "settings.json");
        // Same handle as before, so p1 is already in memory from the failed run. The merge by id
        // finds it there, and the saved file holds one project, not two.
        auto out = captured_run(handle, err);
        EXPECT_NE(out.find("SQLite migration complete."), std::string::npos) << out << err;
        EXPECT_EQ(load_settings(dir / "settings.json").value().projects.size(), 1u);
    }
    {
        // The rename fails: the document is saved with the import, db.db stays.
        make_database(dir / "db.db", {create_tables});
        // The block before ended with a successful import, so its renamed database has to make way
        // for the folder.
        std::filesystem::remove(dir / "db.db.migrated");
        std::filesystem::create_directories(dir / "db.db.migrated" / "full");
        SettingsHandle handle(default_settings(), dir / "settings.json");
        std::string err;
        captured_run(handle, err);
        // Only the start is compared, because the rest is the reason for the failed rename.
        EXPECT_TRUE(err.starts_with("SQLite migration: failed to rename db file: ")) << err;
        EXPECT_TRUE(std::filesystem::exists(dir / "db.db"));
    }
}

}  // namespace
}  // namespace kestrova::settings
