/*
 * Pins how git's text output is decoded: quoted paths, counters, blanks and line ends, with
 * malformed input giving a plain fallback, not an error.
 */
#include "git/text.hpp"

#include <gtest/gtest.h>

namespace kestrova::git {
namespace {

TEST(GitText, UnquotesCQuotedPaths) {
    struct Case {
        std::string_view in, out;
    };
    // Escapes decode only when the whole text is one well-formed quoted string; otherwise it comes
    // back unchanged. In the unterminated case the last quote is itself escaped, and 9 is no octal
    // digit.
    const Case cases[] = {
        {"plain name", "plain name"},
        {R"("tab\there")", "tab\there"},
        {R"("quote\"d")", "quote\"d"},
        {R"("back\\slash")", "back\\slash"},
        {R"("new\nline")", "new\nline"},
        {R"("\001ctrl")", "\001ctrl"},
        {R"("caf\303\251")", "caf\xC3\xA9"},
        {R"("\377bad")",
         "\xEF\xBF\xBD"
         "bad"},  // not UTF-8: replaced
        {R"("unterminated\")", R"("unterminated\")"},
        {R"("two" "parts")", R"("two" "parts")"},
        {R"("bad\9")", R"("bad\9")"},
        {"\"", "\""},
    };
    for (const auto& c : cases) EXPECT_EQ(unquote_path(c.in), c.out) << c.in;
}

TEST(GitText, ReadsNumbersAndWhitespaceLeniently) {
    EXPECT_EQ(parse_u32("42"), 42u);
    EXPECT_EQ(parse_u32("+7"), 7u);
    EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
    // Unreadable numbers become 0, including 4294967296, one past the 32-bit maximum.
    for (std::string_view bad : {"", "x", "-1", "4294967296", "3 ", "++1"}) EXPECT_EQ(parse_u32(bad), 0u) << bad;
    EXPECT_EQ(trim("\xC2\xA0 a b\t\n\xE3\x80\x80"), "a b");
    EXPECT_EQ(split_whitespace(" +1\t -2 "), (std::vector<std::string_view>{"+1", "-2"}));
    EXPECT_EQ(split_lines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
    // A carriage return is dropped only in front of a newline.
    EXPECT_EQ(split_lines("a\r"), (std::vector<std::string_view>{"a\r"}));
}

}  // namespace
}  // namespace kestrova::git
