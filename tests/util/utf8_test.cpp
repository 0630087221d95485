#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova::utf8 {
namespace {

const std::string fffd(replacement_character);

// Each case: the bytes, how long their well-formed prefix is, and their lossy
// text (one U+FFFD per maximal ill-formed subpart).
TEST(Utf8, ValidatesAndReplacesByMaximalSubpart) {
    struct Case {
        std::string bytes;
        std::size_t valid_prefix;
        std::string lossy;
    };
    const std::vector<Case> cases = {
        {"", 0, ""},
        {"plain ascii text, long enough for the word loop", 47, "plain ascii text, long enough for the word loop"},
        {"ok \xC3\xA9", 5, "ok \xC3\xA9"},
        {"\xE2\x82\xAC", 3, "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", 4, "\xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", 7, "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},  // U+FFFF, U+10FFFF
        {"\xED\x9F\xBF\xEE\x80\x80", 6, "\xED\x9F\xBF\xEE\x80\x80"},          // around the surrogates
        // overlong forms
        {"\xC0\xAF", 0, fffd + fffd},
        {"\xC1\xBF", 0, fffd + fffd},
        {"\xE0\x80\xAF", 0, fffd + fffd + fffd},
        {"\xF0\x80\x80\xAF", 0, fffd + fffd + fffd + fffd},
        // surrogates
        {"\xED\xA0\x80", 0, fffd + fffd + fffd},
        {"a\xED\xBF\xBF", 1, "a" + fffd + fffd + fffd},
        // above U+10FFFF
        {"\xF4\x90\x80\x80", 0, fffd + fffd + fffd + fffd},
        {"\xF5\x80\x80\x80", 0, fffd + fffd + fffd + fffd},
        {"\xFF", 0, fffd},
        // cut off, at the end or by another byte
        {"ok\xE2\x82", 2, "ok" + fffd},
        {"\xF0\x9F\x98", 0, fffd},
        {"\xE2\x82"
         "x",
         0, fffd + "x"},
        {"\xF0\x9F"
         "\xC3\xA9",
         0, fffd + "\xC3\xA9"},
        // stray continuation bytes
        {"a\xFF"
         "b",
         1, "a" + fffd + "b"},
        {"\x80\xBF", 0, fffd + fffd},
        {"12345678\x80", 8, "12345678" + fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(valid_prefix(c.bytes), c.valid_prefix);
        EXPECT_EQ(is_valid(c.bytes), c.valid_prefix == c.bytes.size());
        EXPECT_EQ(to_lossy(c.bytes), c.lossy);
        EXPECT_TRUE(is_valid(to_lossy(c.bytes)));
    }
}

TEST(Utf8, DecodesCodePointsAndEncodesThemBack) {
    struct Case {
        std::string bytes;
        char32_t code_point;
        std::size_t length;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"A", U'A', 1, true},
        {"\xC2\x80", 0x80, 2, true},
        {"\xDF\xBF", 0x7FF, 2, true},
        {"\xE0\xA0\x80", 0x800, 3, true},
        {"\xE2\x82\xAC", 0x20AC, 3, true},
        {"\xF0\x90\x80\x80", 0x10000, 4, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"\xC0\xAF", 0xFFFD, 1, false},
        {"\xED\xA0\x80", 0xFFFD, 1, false},
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false},
        {"\xE2\x82", 0xFFFD, 2, false},
        {"\xF0\x9F\x98"
         "x",
         0xFFFD, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const Decoded d = decode(c.bytes);
        EXPECT_EQ(d.code_point, c.code_point);
        EXPECT_EQ(d.length, c.length);
        EXPECT_EQ(d.valid, c.valid);
        EXPECT_EQ(sequence_length(c.bytes, 0), c.valid ? c.length : 0);
        if (!c.valid) continue;
        std::string encoded;
        append(encoded, c.code_point);
        EXPECT_EQ(encoded, c.bytes);
    }
}

// Cutting never splits a character: by count, and from a byte position
// backwards (a prefix) or forwards (a suffix).
TEST(Utf8, CutsAtCharacterBoundaries) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    EXPECT_EQ(char_count(text), 5u);
    EXPECT_EQ(truncate_chars(text, 0), "");
    EXPECT_EQ(truncate_chars(text, 2), "a\xC3\xA9");
    EXPECT_EQ(truncate_chars(text, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(truncate_chars(text, 9), text);
    EXPECT_EQ(truncate_chars("\xFF\xFFx", 2), "\xFF\xFF");  // an ill-formed byte counts as one

    struct Case {
        std::size_t pos, before, after;
    };
    const std::vector<Case> cases = {
        {0, 0, 0}, {1, 1, 1},  {2, 1, 3},  {3, 3, 3},    {4, 3, 6},    {5, 3, 6},
        {6, 6, 6}, {7, 6, 10}, {9, 6, 10}, {10, 10, 10}, {11, 11, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        EXPECT_EQ(char_start_at_or_before(text, c.pos), c.before);
        EXPECT_EQ(char_start_at_or_after(text, c.pos), c.after);
    }
}

// A stream decoder appends what is complete and holds back a cut-off tail.
TEST(Utf8, LossyAppendHoldsBackOnlyACharacterCutByTheEnd) {
    struct Case {
        std::string bytes;
        std::string out;
        std::size_t rest;
    };
    const std::vector<Case> cases = {
        {"ab", "ab", 2},
        {"x\xF0\x9F\x98", "x", 1},
        {"\xE2\x82\xAC\xE2", "\xE2\x82\xAC", 3},
        {"\xE2\x82"
         "A",
         fffd + "A", 3},
        {"a\xFF", "a" + fffd, 2},
        {"\xED\xA0", fffd + fffd, 2},  // can never complete: replaced at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        std::string out;
        EXPECT_EQ(append_lossy_complete(c.bytes, out), c.rest);
        EXPECT_EQ(out, c.out);
    }
}

// Text checked in pieces is judged as a whole, wherever the pieces are cut.
TEST(Utf8, StreamCheckerJudgesTextCutAnywhereAsAWhole) {
    const std::vector<std::string> texts = {
        "plain",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end",
        "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
        "ok \xC3",  // ends inside a character
        "\xE2\x82"
        "A",             // a character broken by another byte
        "\xED\xA0\x80",  // a surrogate
        "\xF0\x9F\x98\x80\xFF",
    };
    for (const auto& text : texts) {
        for (std::size_t first = 0; first <= text.size(); ++first) {
            for (std::size_t second = first; second <= text.size(); ++second) {
                SCOPED_TRACE(testing::PrintToString(text) + " cut at " + std::to_string(first) + " and " +
                             std::to_string(second));
                StreamChecker checker;
                const bool pieces_ok = checker.write(text.substr(0, first)) &&
                                       checker.write(text.substr(first, second - first)) &&
                                       checker.write(text.substr(second));
                EXPECT_EQ(pieces_ok && checker.finish(), is_valid(text));
            }
        }
    }
    // A finished text leaves nothing behind for the next one.
    StreamChecker checker;
    EXPECT_TRUE(checker.write("\xC3"));
    EXPECT_FALSE(checker.finish());
    EXPECT_FALSE(checker.write("\xA9"));  // would have completed the last text's character
}

}  // namespace
}  // namespace kestrova::utf8
