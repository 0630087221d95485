/*
 * Parses text shaped like `git submodule status` output into lines and joins them to .gitmodules
 * entries, giving a JSON array in the entries' order.
 */
#include "git/submodule_list.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace kestrova::git {
namespace {

TEST(SubmoduleList, ReadsMarkersAndMatchesEntriesByExactPath) {
    // The leading `-` clears the initialized flag, `+` or a space leaves it set, and `U` stays
    // part of the hash. Blank lines and lines of one word are dropped.
    const auto lines = parse_submodule_status(
        "-1111 libs/off\r\n+2222 libs/moved (v1-2-g2222)\n U3333 libs/conflict (x)\n 4444 with space/x (y)\n"
        "   \nlonely\n 5555 libs/off (again)\n");
    const std::vector<SubmoduleStatusLine> expected{{"1111", "libs/off", false},
                                                    {"2222", "libs/moved", true},
                                                    {"U3333", "libs/conflict", true},
                                                    {"4444", "with", true},
                                                    {"5555", "libs/off", true}};
    EXPECT_EQ(lines, expected);

    // The path is cut at its first blank, so `with space/x` finds no line and gets an empty hash.
    // `libs/off` occurs in two lines and takes the first, 1111.
    const std::vector<GitmoduleEntry> entries{{"off", "libs/off", "https://x/off"},
                                              {"moved", "libs/moved", ""},
                                              {"spaced", "with space/x", "u"},
                                              {"twin", "libs/off", "u2"}};
    EXPECT_EQ(submodule_list_json(entries, lines).dump(),
              R"([{"name":"off","path":"libs/off","url":"https://x/off","sha":"1111","initialized":false},)"
              R"({"name":"moved","path":"libs/moved","url":null,"sha":"2222","initialized":true},)"
              R"({"name":"spaced","path":"with space/x","url":"u","sha":"","initialized":false},)"
              R"({"name":"twin","path":"libs/off","url":"u2","sha":"1111","initialized":false}])");
}

}  // namespace
}  // namespace kestrova::git
