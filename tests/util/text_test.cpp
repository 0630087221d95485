#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "util/ascii_text.hpp"
#include "util/json_nesting.hpp"
#include "util/replace_all.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::util {
namespace {

TEST(AsciiText, EachTrimCutsItsOwnSetAndNothingElse) {
    struct Case {
        std::string_view text;
        std::string_view space;   // trim_ascii_space
        std::string_view blanks;  // trim_blanks
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t ", "", ""},
        {"\r\n a b \v\f", "a b", "\r\n a b \v\f"},
        {"\t key = v \t", "key = v", "key = v"},
        {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // no-break space is not ASCII
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_ascii_space(c.text), c.space) << c.text;
        EXPECT_EQ(trim_blanks(c.text), c.blanks) << c.text;
    }
    EXPECT_EQ(trim_ascii(" \r\tv\r\n", " \t\r"), "v\r\n");
}

TEST(AsciiText, IequalsFoldsOnlyAsciiLetters) {
    EXPECT_TRUE(ascii_iequals("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(ascii_iequals("", ""));
    EXPECT_FALSE(ascii_iequals("websocket", "websockets"));
    EXPECT_FALSE(ascii_iequals("[", "{"));                // 0x5B and 0x7B differ by the case bit only
    EXPECT_FALSE(ascii_iequals("\xc3\x89", "\xc3\xa9"));  // É and é are not ASCII
}

TEST(UnicodeText, TrimEndKeepsTheStartAndStopsAtABrokenCharacter) {
    EXPECT_EQ(text::trim_end_white_space(" a\u00a0\u3000\u2029\t"), " a");
    EXPECT_EQ(text::trim_end_white_space("a\x80 "), "a\x80");  // a stray continuation byte is not space
    EXPECT_EQ(text::trim_end_white_space("\u1680 \n"), "");
    EXPECT_EQ(text::trim_end_white_space("a\u200b"), "a\u200b");  // zero width space has no White_Space
}

TEST(ReplaceAll, ReplacesLeftToRightWithoutReadingWhatItInserted) {
    struct Case {
        std::string_view text, what, with, out;
    };
    const Case cases[] = {
        {"a & b & c", "&", "&amp;", "a &amp; b &amp; c"},
        {"{{x}}{{x}}", "{{x}}", "{{x}}{{x}}", "{{x}}{{x}}{{x}}{{x}}"},
        {"aaa", "aa", "b", "ba"},
        {"no match", "z", "y", "no match"},
        {"text", "", "y", "text"},
        {"", "a", "b", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(replace_all(c.text, c.what, c.with), c.out) << c.text << " / " << c.what;
}

TEST(JsonNesting, CountsTheBracketsOutsideStrings) {
    struct Case {
        std::string text;
        bool within_two;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"[1, {\"a\": 2}]", true},
        {"[[[]]]", false},
        {"[{}, {}, [{}]]", false},
        {"{\"a\": {\"b\": {}}}", false},
        {"[\"[[[{{{\"]", true},        // brackets in a string
        {"[\"\\\"[[[\"]", true},       // after an escaped quote the string goes on
        {"[\"\\\\\", [[1]]]", false},  // an escaped backslash ends before the quote
        {"]]]][[[", false},            // closers without openers lower nothing
        {std::string(200'000, '[') + std::string(200'000, ']'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(json_nesting_within(c.text, 2), c.within_two) << c.text.substr(0, 40);
}

}  // namespace
}  // namespace kestrova::util
