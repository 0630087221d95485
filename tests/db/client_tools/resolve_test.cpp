/*
 * Checks where the path of a dump program or a companion program comes from. The fixture replaces
 * the real search path, the PostgreSQL folder and the config home with temporary folders, so
 * programs on the host do not matter. Tests place stub files, set overrides through configure(),
 * then ask dump() or named() for the winner. Overrides are state that outlives a single fixture,
 * so they are cleared after each test. The last test checks the catalog itself.
 */
#include <gtest/gtest.h>

#include "db/client_tools/resolve.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "support/io_threads.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::db::client_tools {
namespace {

namespace fs = std::filesystem;

// Writes a stub with all owner permissions and returns its path. The folder may already exist, so
// several stubs can share one; the tests compare only paths and never run a stub.
fs::path program(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    auto path = folder / name;
    test::write_file(path, "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

class Resolution : public testing::Test {
protected:
    Resolution() : config_home("XDG_CONFIG_HOME", (dir / "config").string()) {
        // path-a comes before path-b, which lets a test tell folder order from name order.
        sources.search_path = (dir / "path-a").string() + ":" + (dir / "path-b").string();
        sources.postgres_bin_dir = dir / "pg_bin";
    }
    // Puts back an empty config, because the overrides set by one test would otherwise still apply
    // in the next.
    ~Resolution() override { configure({}); }

    void configure(settings::CliToolsConfig config) {
        test::run_task([&] { return set_cli_tools_config(config); });
    }
    std::expected<fs::path, DbError> dump(CliTool tool) {
        return test::run_task([&] { return resolve_dump_tool(tool, sources); });
    }
    std::expected<fs::path, DbError> named(std::string name, CliTool tool) {
        return test::run_task([&] { return resolve_named_tool(name, tool, sources); });
    }

    // Declared first because config_home and sources are both filled from it.
    test::TempDir dir;
    test::ScopedEnv config_home;
    ToolSources sources;
};

// An override has surrounding blanks and tabs removed and then only needs to exist: the folder
// "mine" is returned as given. Blank text or a path that is gone falls through to the search path
// without an error.
TEST_F(Resolution, OverridesAreTrimmedAndSkippedWhenBlankOrMissing) {
    auto on_path = program(dir / "path-b", "pg_dump");
    auto chosen = program(dir / "mine", "pg_dump");
    struct Case {
        std::string override_text;
        fs::path expected;
    } cases[] = {
        {"  " + chosen.string() + "\t", chosen},
        {"   ", on_path},
        {(dir / "gone" / "pg_dump").string(), on_path},
        {(dir / "mine").string(), dir / "mine"},
    };
    for (const auto& c : cases) {
        settings::CliToolsConfig config;
        config.pgDumpPathOverride = c.override_text;
        configure(config);
        auto found = dump(CliTool::postgres_client);
        ASSERT_TRUE(found) << c.override_text;
        EXPECT_EQ(*found, c.expected) << c.override_text;
    }
}

// The program name outranks the folder order. mysqldump in path-a is used only until mariadb-dump
// appears, even though that one sits in the later path-b. The second lookup also shows that the
// first answer is not kept.
TEST_F(Resolution, SearchPathOrderAndTheMariadbFallback) {
    auto mysqldump = program(dir / "path-a", "mysqldump");
    EXPECT_EQ(*dump(CliTool::mariadb_client), mysqldump);
    auto mariadb_dump = program(dir / "path-b", "mariadb-dump");
    EXPECT_EQ(*dump(CliTool::mariadb_client), mariadb_dump);
}

TEST_F(Resolution, TheInstalledCopyWinsOverTheSearchPath) {
    program(dir / "path-a", "mariadb-dump");
    auto version = version_for_current_platform(CliTool::mariadb_client);
    ASSERT_TRUE(version);
    auto installed = installed_program(*version);
    EXPECT_TRUE(
        installed.string().starts_with((dir / "config" / "kestrova" / "cli-cache" / "mariadb-11.4.4").string()));
    // installed_program only computes a path, so the stub has to be put there before the installed
    // copy can win.
    program(installed.parent_path(), installed.filename().string());
    EXPECT_EQ(*dump(CliTool::mariadb_client), installed);
}

// With no override and nothing on the search path, pg_dump comes from postgres_bin_dir. Mongo
// tools have no such last resort and give an error.
TEST_F(Resolution, PostgresFallsBackToTheBuildTimeFolder) {
    auto bundled = program(dir / "pg_bin", "pg_dump");
    EXPECT_EQ(*dump(CliTool::postgres_client), bundled);
    auto missing = dump(CliTool::mongo_tools);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "driver error: MongoTools not available — install via the CLI tools dialog");
}

// The order for a companion program is its own override, then the folder of the resolved dump
// program, then the search path. Each step adds a better candidate while the weaker ones stay in
// place, so psql moves from path-a to "mine" and finally to psql-15.
TEST_F(Resolution, NamedProgramsComeFromBesideTheDumpProgram) {
    auto pg_dump = program(dir / "mine", "pg_dump");
    program(dir / "path-a", "psql");
    settings::CliToolsConfig config;
    config.pgDumpPathOverride = pg_dump.string();
    configure(config);
    EXPECT_EQ(*named("psql", CliTool::postgres_client), dir / "path-a" / "psql");
    auto beside = program(dir / "mine", "psql");
    EXPECT_EQ(*named("psql", CliTool::postgres_client), beside);

    auto psql_override = program(dir / "other", "psql-15");
    config.psqlPathOverride = psql_override.string();
    configure(config);
    EXPECT_EQ(*named("psql", CliTool::postgres_client), psql_override);

    auto absent = named("pg_restore", CliTool::postgres_client);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().display(), "driver error: pg_restore not found alongside PostgresClient");
    // Without the package's dump program nothing else is looked for.
    program(dir / "path-b", "mongorestore");
    // mongorestore is on the search path, yet the error is about the missing dump program, which
    // is resolved first.
    auto without_dump = named("mongorestore", CliTool::mongo_tools);
    ASSERT_FALSE(without_dump);
    EXPECT_EQ(without_dump.error().display(),
              "driver error: MongoTools not available — install via the CLI tools dialog");
}

TEST_F(Resolution, StartUpHandsTheSavedOverridesOver) {
    auto chosen = program(dir / "mine", "mongodump");
    auto document = settings::default_settings();
    document.databaseCliTools.mongodumpPathOverride = chosen.string();
    auto handle = std::make_shared<settings::SettingsHandle>(std::move(document), dir / "settings.json");
    // Creating the settings handle changes nothing by itself; the override counts only after the
    // init task has run.
    EXPECT_FALSE(dump(CliTool::mongo_tools));
    test::run_task([&] { return cli_tools_init_task(handle); });
    EXPECT_EQ(*dump(CliTool::mongo_tools), chosen);
}

TEST(Catalog, VersionsForThisPlatform) {
    auto entries = catalog();
    ASSERT_EQ(entries.size(), 3u);
    std::size_t versions = 0;
    for (const auto& entry : entries) {
        versions += entry.versions.size();
        // No catalog entry carries a digest, and the installer refuses a version without one.
        // Filling in digests means changing this expectation.
        for (const auto& v : entry.versions) EXPECT_TRUE(v.sha256.empty());
    }
    EXPECT_EQ(versions, 7u);
    auto maria = version_for_current_platform(CliTool::mariadb_client);
    ASSERT_TRUE(maria);
    EXPECT_EQ(maria->platform, current_platform());
    EXPECT_EQ(install_folder(*maria).filename(), "mariadb-11.4.4");
    // PostgreSQL has no downloadable version here, so its dump program must come from one of the
    // other sources.
    EXPECT_FALSE(version_for_current_platform(CliTool::postgres_client));
    auto mongo = version_for_current_platform(CliTool::mongo_tools);
    // The archive kind and version are checked on this platform only; elsewhere the lookup result
    // is left open.
    if (current_platform() == ToolPlatform::linux_x64) {
        ASSERT_TRUE(mongo);
        EXPECT_EQ(mongo->archiveKind, ArchiveKind::tgz);
        EXPECT_EQ(install_folder(*mongo).filename(), "mongo-tools-100.10.0");
    }
}

}  // namespace
}  // namespace kestrova::db::client_tools
