/*
 * Checks how git's porcelain blame output becomes line ranges with commit details. The details
 * come with a commit's first group, so the parser has to remember them by id for later groups;
 * malformed numbers fail the whole parse, while lines that are not headers are passed over.
 */
#include "git/blame.hpp"

#include <gtest/gtest.h>

namespace kestrova::git {
namespace {

const std::string a40(40, 'a');
const std::string b64(64, 'B');
const std::string zero40(40, '0');

TEST(BlamePorcelain, ReadsGroupsAndServesRepeatedCommitsFromTheFirstHeaders) {
    const std::string text = a40 +
                             " 1 1 2\n"
                             "author Ann Lee\nauthor-mail <ann@example.com>\nauthor-time 1700000000\n"
                             "author-tz +0100\nsummary first | change\nfilename f.txt\n\tline one\n" +
                             a40 + " 2 2\n\tline two\n" + zero40 + " 3 3 1\nauthor Not Committed Yet\n\tedited\n" +
                             b64 + " 4 4 1\r\nauthor-mail <>\r\nauthor-time soon\r\n\tlong id\r\n" + a40 +
                             " 5 5 1\n\tagain\n";
    auto entries = parse_blame_porcelain(text);
    ASSERT_TRUE(entries) << entries.error().display();
    const std::vector<BlameEntry> expected{
        {1, 2, a40, "Ann Lee", "ann@example.com", 1700000000, "first | change"},
        {4, 4, b64, "", "", 0, ""},
        {5, 5, a40, "Ann Lee", "ann@example.com", 1700000000, "first | change"},
    };
    EXPECT_EQ(*entries, expected);
}

TEST(BlamePorcelain, RefusesHeadersWhoseNumbersDoNotRead) {
    struct Case {
        std::string text;
        std::string error;
    };
    // A blank after the count is refused, and 4294967296 is one more than 32 bits can hold; one
    // bad header discards the groups already read.
    const std::vector<Case> cases{
        {a40 + " 1 x 1\n\tl\n", "Invalid line number"},
        {a40 + " 1 1 two\n\tl\n", "Invalid line count"},
        {a40 + " 1 1 2 \n\tl\n", "Invalid line count"},
        {a40 + " 1 1 1\nauthor A\n\tl\n" + a40 + " 2 4294967296 1\n\tl\n", "Invalid line number"},
    };
    for (const Case& c : cases) {
        auto entries = parse_blame_porcelain(c.text);
        ASSERT_FALSE(entries) << c.text;
        EXPECT_EQ(entries.error().display(), c.error) << c.text;
    }
    auto empty = parse_blame_porcelain("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(BlamePorcelain, ShortOrNonHexFirstFieldsAreNotHeaders) {
    auto entries = parse_blame_porcelain(std::string(39, 'a') + " 1 1 1\n" + std::string(39, 'g') + "g 1 1 1\n");
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());
}

}  // namespace
}  // namespace kestrova::git
