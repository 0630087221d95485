/*
 * Checks the helpers that depend on the environment, the clock or text encoding: the configuration
 * folders, the search for programs, time formats and the shortened preview. The folder and path
 * tests set HOME, XDG_CONFIG_HOME and PATH for one block at a time and point them into a temporary
 * folder. They rely on the helpers reading the environment and the disk at each call, since one
 * test changes both between calls.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/config_dir.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "platform/time.hpp"
#include "support/pattern.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace kestrova::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(ConfigDir, XdgThenHome) {
    TempDir dir;
    {
        // Both variables are set, so the result shows which one wins.
        ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "xdg").string());
        ScopedEnv home("HOME", (dir / "home").string());
        EXPECT_EQ(config_dir(), dir / "xdg" / "kestrova");
    }
    {
        // A relative XDG_CONFIG_HOME is not a base folder.
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative");
        ScopedEnv home("HOME", (dir / "home").string());
        EXPECT_EQ(config_dir(), dir / "home" / ".config" / "kestrova");
        // Asking for the configuration folder only works out its path and creates nothing.
        EXPECT_FALSE(std::filesystem::exists(dir / "home"));

        // Unlike config_dir, this creates the folder along with its parents, so it can fail and
        // returns an expected value.
        auto sounds = sounds_dir();
        ASSERT_TRUE(sounds);
        EXPECT_EQ(*sounds, dir / "home" / ".config" / "kestrova" / "sounds");
        EXPECT_TRUE(sounds_dir());  // a second time is fine
        struct stat st {};
        ::stat(sounds->c_str(), &st);
        // The mask drops the file type bits from st_mode. Only the owner may enter the folder.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(acp_history_dir().value(), dir / "home" / ".config" / "kestrova" / "acp-history");

        auto cache = cli_cache_dir(CliToolFamily::mongo_tools, "100.9.4");
        EXPECT_EQ(cache, dir / "home" / ".config" / "kestrova" / "cli-cache" / "mongo-tools-100.9.4");
        // The cache path is only put together from family and version; even its parent is not
        // created.
        EXPECT_FALSE(std::filesystem::exists(cache.parent_path()));
    }
    {
        // The folder's place taken by a file: the creation error comes back.
        ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "file").string());
        // The configuration folder itself is a plain file here, so nothing can be created below
        // it.
        test::write_file(dir / "file" / "kestrova", "x");
        auto sounds = sounds_dir();
        ASSERT_FALSE(sounds);
        EXPECT_EQ(sounds.error(), std::errc::not_a_directory);
    }
}

TEST(RefreshedPath, ProcessPathThenLocalBin) {
    TempDir dir;
    auto make_tool = [](const std::filesystem::path& p) {
        test::write_file(p, "#!/bin/sh\n");
        ::chmod(p.c_str(), 0755);
    };
    std::filesystem::create_directories(dir / "bin");
    make_tool(dir / "bin" / "tool");
    make_tool(dir / "home" / ".local" / "bin" / "agent");
    test::write_file(dir / "bin" / "plain", "not executable");
    const auto local_bin = (dir / "home" / ".local" / "bin").string();
    ScopedEnv home("HOME", (dir / "home").string());
    {
        ScopedEnv path("PATH", (dir / "bin").string());
        // The process's own PATH comes first, so a tool there is preferred to one of the same name
        // in the local folder.
        EXPECT_EQ(refreshed_search_path(), (dir / "bin").string() + ":" + local_bin);
        EXPECT_EQ(refreshed_path("tool").value(), dir / "bin" / "tool");
        EXPECT_EQ(refreshed_path("agent").value(), dir / "home" / ".local" / "bin" / "agent");
        // A file without the executable bit counts as not found.
        EXPECT_EQ(refreshed_path("plain").error().message(), "Could not find 'plain' in PATH");
        EXPECT_EQ(refreshed_path("bin/tool").error().message(), "Could not find 'bin/tool' in PATH");
    }
    {
        // Listed already: not added twice. Unset PATH: the local folder alone.
        ScopedEnv path("PATH", local_bin);
        EXPECT_EQ(refreshed_search_path(), local_bin);
        // Set on top of the PATH above. The two are undone in reverse order at the end of the
        // block.
        ScopedEnv unset("PATH", std::nullopt);
        EXPECT_EQ(refreshed_search_path(), local_bin);
    }
    {
        // A folder made after start-up counts at the next call.
        ScopedEnv path("PATH", "");
        // The local folder is listed only while it exists, so removing it takes it out of the
        // search path.
        std::filesystem::remove_all(dir / "home" / ".local");
        EXPECT_EQ(refreshed_search_path(), "");
        EXPECT_FALSE(refreshed_path("agent"));
        make_tool(dir / "home" / ".local" / "bin" / "agent");
        EXPECT_TRUE(refreshed_path("agent"));
    }
}

TEST(TimeFormats, Rfc3339FromMilliseconds) {
    struct Case {
        std::uint64_t millis;
        const char* text;
    };
    // The fraction appears only when it is not zero: 1500 gives 01.500, while 0 has none. Years
    // above 9999 get a plus sign. 8210298412799999 is the last value that is formatted; one
    // millisecond more gives an empty text.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00+00:00"},
        {1500, "1970-01-01T00:00:01.500+00:00"},
        {1714554187001, "2024-05-01T09:03:07.001+00:00"},
        {951782400000, "2000-02-29T00:00:00+00:00"},
        {253402300799999, "9999-12-31T23:59:59.999+00:00"},
        {253402300800000, "+10000-01-01T00:00:00+00:00"},
        {8210298412799999, "+262143-12-31T23:59:59.999+00:00"},
        {8210298412800000, ""},
        {185480451503999999, ""},
        {185480451504000000, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(millis_to_rfc3339(c.millis), c.text) << c.millis;
}

TEST(TimeFormats, RecordTimeStamp) {
    // The clock moves, so only the shape is checked: a space between date and time, no fraction
    // and no offset.
    EXPECT_TRUE(test::matches(now_timestamp(), R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")) << now_timestamp();
}

TEST(TextFormats, PreviewIsCutAtACharacterBoundary) {
    const std::string eighty(80, 'a');
    EXPECT_EQ(truncate_preview(eighty), eighty);
    // The limit is 80 bytes without the dots, so a shortened text can be 83 bytes long.
    EXPECT_EQ(truncate_preview(std::string(81, 'b')), std::string(80, 'b') + "...");
    // The two bytes of the accented letter are the 80th and 81st. A cut at 80 would split it, so
    // the cut moves back to 79.
    EXPECT_EQ(truncate_preview(std::string(79, 'c') + "\xC3\xA9" + "tail"), std::string(79, 'c') + "...");
    EXPECT_EQ(truncate_preview(""), "");
}

}  // namespace
}  // namespace kestrova::platform
