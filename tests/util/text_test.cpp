#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "util/ascii_text.hpp"
#include "util/replace_all.hpp"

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

}  // namespace
}  // namespace kestrova::util
