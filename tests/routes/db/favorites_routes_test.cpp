/*
 * Drives the favorites and SQL folder routes of a database connection over HTTP and checks both
 * the answers and what is left on disk. The fixture's helpers build a request for a connection id
 * and hand back the raw response, so refusals can be checked as well as successes. Favorites are
 * kept in an ndjson file named after the connection, so a test can plant a damaged file or inspect
 * the result directly. The folder test links its paths when it creates the connection, because the
 * route refuses a path that was not linked.
 */
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "redis_dashboard_app.hpp"
#include "support/pattern.hpp"

namespace kestrova::routes::db {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FavoritesRoutes : public test_support::DbRoutesApp {
protected:
    test::HttpResponse list(const std::string& id) {
        return app->client().get("/api/db/connections/" + id + "/favorites");
    }
    test::HttpResponse add(const std::string& id, const json& body) {
        return app->client().send(test::json_request("POST", "/api/db/connections/" + id + "/favorites", body.dump()));
    }
    test::HttpResponse remove(const std::string& id, const std::string& fid) {
        return app->client().send({"DELETE", "/api/db/connections/" + id + "/favorites/" + fid, {}, std::nullopt});
    }
    // The path goes into the query unescaped, so callers must pass one without characters such as
    // & or #.
    test::HttpResponse sql_folder(const std::string& id, const std::string& path) {
        return app->client().get("/api/db/connections/" + id + "/sql-folder?path=" + path);
    }
    fs::path favorites_dir() const { return app->config_dir() / "db-favorites"; }
};

TEST_F(FavoritesRoutes, AddListAndDeleteKeepTheFileOrder) {
    EXPECT_EQ(list("c1").body, "[]");
    // Listing an unknown connection must not create the folder as a side effect.
    EXPECT_FALSE(fs::exists(favorites_dir()));

    auto first = add("c1", {{"name", "  spaced  "}, {"sql", "SELECT 1"}});
    ASSERT_EQ(first.status, 200u) << first.body;
    const json one = json::parse(first.body);
    EXPECT_EQ(one["name"], "  spaced  ");
    EXPECT_FALSE(one.contains("pinned"));
    EXPECT_EQ(one["id"].get<std::string>().size(), 36u);
    EXPECT_TRUE(test::matches(one["createdAt"].get<std::string>(), test::utc_offset_time_pattern)) << one["createdAt"];
    auto second = add("c1", {{"name", "b"}, {"sql", ""}, {"pinned", false}});
    ASSERT_EQ(second.status, 200u);
    EXPECT_EQ(json::parse(second.body)["pinned"], false);
    // A null pinned counts as absent and leaves no key, while the explicit false above is kept.
    EXPECT_EQ(add("c1", {{"name", "n"}, {"sql", "x"}, {"pinned", nullptr}}).body.find("pinned"), std::string::npos);

    auto listed = json::parse(list("c1").body);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], one);
    // Ids that differ only in dropped characters share one list.
    EXPECT_EQ(json::parse(list("c:1").body), listed);

    // The blank check ignores whitespace, but an accepted name is stored untrimmed, as "  spaced
    // " above shows.
    for (const auto& name : {"", " \t\n"}) {
        auto refused = add("c1", {{"name", name}, {"sql", "x"}});
        EXPECT_EQ(refused.status, 400u);
        EXPECT_EQ(refused.body, R"({"error":"name is required"})");
    }
    // A missing name answers 422, a blank one 400.
    EXPECT_EQ(add("c1", {{"sql", "x"}}).status, 422u);

    EXPECT_EQ(remove("c1", "not-there").body, R"({"ok":true})");
    EXPECT_EQ(remove("c1", one["id"]).body, R"({"ok":true})");
    // Three were stored, the refused ones added nothing and one was deleted: 3 - 1 = 2.
    EXPECT_EQ(json::parse(list("c1").body).size(), 2u);

    // Deleting from a connection without favorites leaves an empty file.
    EXPECT_EQ(remove("fresh", "x").status, 200u);
    EXPECT_EQ(fs::file_size(favorites_dir() / "fresh.ndjson"), 0u);
}

TEST_F(FavoritesRoutes, AFileThatCannotBeReadAnswersReadErrorsAndStaysAsItIs) {
    fs::create_directories(favorites_dir());
    // The byte 0xFE cannot occur in UTF-8; the rest of the record is well formed, so the encoding
    // alone causes the errors.
    const std::string content = "{\"id\":\"1\",\"name\":\"\xFE\",\"sql\":\"x\",\"createdAt\":\"t\"}\n";
    test::write_file(favorites_dir() / "broken.ndjson", content);
    auto listed = list("broken");
    EXPECT_EQ(listed.status, 500u);
    EXPECT_EQ(listed.body, R"({"error":"read: stream did not contain valid UTF-8"})");
    EXPECT_EQ(add("broken", {{"name", "n"}, {"sql", "x"}}).status, 500u);
    EXPECT_EQ(remove("broken", "1").status, 500u);
    EXPECT_EQ(test::read_file(favorites_dir() / "broken.ndjson"), content);
}

TEST_F(FavoritesRoutes, SqlFolderListsOnlyTheSqlFilesOfALinkedFolder) {
    test::TempDir files;
    const fs::path folder = files.path() / "sql";
    // A directory with a matching name must be left out, and its content must not be searched.
    fs::create_directories(folder / "archive.sql");
    for (const auto& name : {"b.sql", "A.sql", "notes.txt", "old.SQL", "x.sql.bak", "y.sqlite", ".sql"})
        test::write_file(folder / name, "select 1;");
    test::write_file(folder / "archive.sql" / "inner.sql", "x");
    // A symbolic link is left out even though its target is a regular .sql file.
    fs::create_symlink(folder / "b.sql", folder / "link.sql");
    test::write_file(files.path() / "plain.sql", "x");

    const std::string with_slash = folder.string() + "/";
    const std::string id = create(
        {{"name", "lite"},
         {"driver", "sqlite"},
         {"filePath", "/nowhere.db"},
         {"linkedSqlFolders",
          {folder.string(), with_slash, (files.path() / "gone").string(), (files.path() / "plain.sql").string()}}});

    auto res = sql_folder(id, folder.string());
    ASSERT_EQ(res.status, 200u) << res.body;
    const json listed = json::parse(res.body);
    std::vector<std::string> names;
    for (const auto& entry : listed) names.push_back(entry["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{".sql", "A.sql", "b.sql", "old.SQL"}));
    // "select 1;" is 9 bytes long.
    EXPECT_EQ(listed[1], json({{"name", "A.sql"}, {"path", folder.string() + "/A.sql"}, {"sizeBytes", 9}}));
    // Asking with the trailing slash must not double the separator in the returned paths.
    EXPECT_EQ(json::parse(sql_folder(id, with_slash).body)[1]["path"], folder.string() + "/A.sql");

    EXPECT_EQ(sql_folder(id, (files.path() / "gone").string()).body, "[]");
    EXPECT_EQ(sql_folder(id, (files.path() / "plain.sql").string()).body, "[]");

    // The path must match a linked spelling: one trailing slash was linked and passes, two are
    // refused although they name the same directory. Linking a folder opens neither its children
    // nor its parent.
    for (const auto& refused :
         {folder.string() + "//", folder.string() + "/archive.sql", files.path().string(), folder.string() + "/.."}) {
        auto answer = sql_folder(id, refused);
        EXPECT_EQ(answer.status, 403u) << refused;
        EXPECT_EQ(answer.body, R"({"error":"path is not a linked SQL folder for this connection"})");
    }
    EXPECT_EQ(sql_folder("no-such", folder.string()).body, R"({"error":"connection not found"})");
    EXPECT_EQ(app->client().get("/api/db/connections/" + id + "/sql-folder").status, 400u);

    if (::geteuid() != 0) {  // root reads every folder
        // Execute permission alone lets the folder be entered but not listed, so the scan itself
        // fails.
        fs::permissions(folder, fs::perms::owner_exec, fs::perm_options::replace);
        auto denied = sql_folder(id, folder.string());
        // Restored before the checks, because removing a folder tree needs permission to list it.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        EXPECT_EQ(denied.status, 500u);
        EXPECT_TRUE(json::parse(denied.body)["error"].get<std::string>().starts_with("scan: ")) << denied.body;
    }
}

}  // namespace
}  // namespace kestrova::routes::db
