/*
 * Lays out the stores of three tools under temporary config and data folders and runs discover
 * over them. The first test goes from no stores, to three good ones, to one good and two unusable
 * ones, rewriting the same files between calls. The second checks how the two base folders are
 * worked out from the environment.
 */
#include <gtest/gtest.h>

#include "db/import/discover.hpp"
#include "db/import/discovered.hpp"
#include "store_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::db::import {
namespace {

namespace fs = std::filesystem;
using test_support::make_store;

struct Stores {
    fs::path tableplus, dbeaver, beekeeper;
};

// Puts one connection in each store at the path where discover looks: TablePlus and Beekeeper
// below the config folder, DBeaver below the data folder.
Stores make_stores(const ToolFolders& folders) {
    Stores stores{folders.config / "com.tinyapp.TablePlus/Connections.db",
                  folders.data / "DBeaverData/workspace6/General/.dbeaver/data-sources.json",
                  folders.config / "beekeeper-studio/app.db"};
    make_store(stores.tableplus, "CREATE TABLE c (driver, name); INSERT INTO c VALUES ('redis', 'tp');");
    fs::create_directories(stores.dbeaver.parent_path());
    test::write_file(stores.dbeaver, R"({"connections": {"x": {"provider": "mysql", "name": "db"}}})");
    make_store(stores.beekeeper,
               "CREATE TABLE saved_connection (name, connectionType, host, port, username, defaultDatabase);"
               "INSERT INTO saved_connection VALUES ('bk', 'redis', NULL, NULL, NULL, NULL);");
    return stores;
}

TEST(ImportDiscovery, FindsTheStoresInToolOrderAndLeavesOutEmptyOrBrokenOnes) {
    test::TempDir home;
    const ToolFolders folders{home.path() / "config", home.path() / "data"};
    // Neither base folder exists yet, and that counts as having no sources.
    EXPECT_TRUE(discover(folders).empty());

    const auto stores = make_stores(folders);
    auto sources = discover(folders);
    // The count has to be fatal, since the lines below index into the list.
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].source, ImportSource::table_plus);
    EXPECT_EQ(sources[0].name, "TablePlus");
    EXPECT_EQ(sources[0].path, stores.tableplus.string());
    EXPECT_EQ(sources[0].connections.at(0).record.name, "tp");
    EXPECT_EQ(sources[1].name, "DBeaver");
    EXPECT_EQ(sources[2].name, "Beekeeper Studio");
    EXPECT_EQ(sources[2].path, stores.beekeeper.string());
    // Each discover call reads the stores again and makes new ids, so an id from one call can't be
    // looked up in the next.
    EXPECT_NE(discover(folders)[2].connections[0].record.id, sources[2].connections[0].record.id);

    // Two ways to drop out: the text file makes the TablePlus reader fail, and the unknown
    // provider leaves DBeaver with no records. Neither stops the Beekeeper store from being found.
    test::write_file(stores.tableplus, "not a database at all, just some words in a file\n");
    test::write_file(stores.dbeaver, R"({"connections": {"x": {"provider": "generic"}}})");
    sources = discover(folders);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].source, ImportSource::beekeeper);
}

TEST(ImportDiscovery, FoldersComeFromTheXdgVariablesOrHome) {
    test::ScopedEnv env;
    env.set("HOME", "/home/dev");
    env.set("XDG_CONFIG_HOME", std::nullopt);
    // A variable set to an empty text counts as unset, so both folders fall back to HOME.
    env.set("XDG_DATA_HOME", "");
    auto folders = tool_folders_from_environment();
    EXPECT_EQ(folders.config, fs::path("/home/dev/.config"));
    EXPECT_EQ(folders.data, fs::path("/home/dev/.local/share"));
    env.set("XDG_CONFIG_HOME", "/x/config");
    env.set("XDG_DATA_HOME", "/x/data");
    folders = tool_folders_from_environment();
    EXPECT_EQ(folders.config, fs::path("/x/config"));
    EXPECT_EQ(folders.data, fs::path("/x/data"));
}

}  // namespace
}  // namespace kestrova::db::import
