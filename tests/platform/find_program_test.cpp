/*
 * Checks the lookup of programs along a PATH-style string, and the helpers that split such a
 * string and search its entries. The lookup test builds real folders and files, since file type
 * and execute bit decide the match. The splitting tests need nothing but text. They fix how empty
 * entries count, which is where a leading, doubled or trailing colon matters.
 */
#include "platform/find_program.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/platform_fixture.hpp"
#include "platform/search_path.hpp"

namespace kestrova::platform {
namespace {

TEST(FindProgram, TakesTheFirstExecutableFileAlongThePath) {
    test::ScriptDir dir;
    auto a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    std::filesystem::create_directories(c);
    std::filesystem::create_directories(a / "tool");  // a folder: skipped
    dir.script("b/tool", "", false);                  // no execute bit: skipped
    dir.script("c/tool", "");
    // The leading and doubled colons add empty entries, which must not stop the search before it
    // reaches `c`.
    std::string path = ":" + a.string() + "::" + b.string() + ":" + c.string();

    EXPECT_EQ(find_program("tool", path), c / "tool");
    EXPECT_EQ(find_program("missing", path), std::nullopt);
    EXPECT_EQ(find_program("tool", ""), std::nullopt);
    EXPECT_EQ(find_program("", path), std::nullopt);
    // A name with a slash bypasses the search and comes back unchanged, even though no such file
    // was created.
    EXPECT_EQ(find_program("./relative/tool", path), std::filesystem::path("./relative/tool"));
    EXPECT_EQ(find_program("/abs/tool", path), std::filesystem::path("/abs/tool"));
}

TEST(SearchPath, EntriesKeepEmptyFoldersAndMatchWhole) {
    struct Case {
        std::string_view path;
        std::vector<std::string_view> entries;
    };
    // The number of entries is the number of colons plus one, so an empty string still has one
    // empty entry and "/a::/b:" has four.
    const Case cases[] = {
        {"", {""}},
        {"/bin", {"/bin"}},
        {"/a::/b:", {"/a", "", "/b", ""}},
        {":/usr/bin", {"", "/usr/bin"}},
    };
    for (const auto& c : cases) EXPECT_EQ(search_path_entries(c.path), c.entries) << c.path;
    EXPECT_TRUE(search_path_lists("/usr/bin:/home/u/.local/bin", "/home/u/.local/bin"));
    // The wanted folder is just the beginning of the longer entry, and a part of an entry is no
    // match.
    EXPECT_FALSE(search_path_lists("/usr/bin:/home/u/.local/bin/x", "/home/u/.local/bin"));
    EXPECT_FALSE(search_path_lists("/usr/bin", ""));
    // The trailing colon makes an empty entry, so looking for "" succeeds here and fails for
    // "/usr/bin" alone.
    EXPECT_TRUE(search_path_lists("/usr/bin:", ""));
}

}  // namespace
}  // namespace kestrova::platform
