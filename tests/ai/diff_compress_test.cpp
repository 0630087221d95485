/*
 * Checks how a diff is shrunk to a byte budget. A diff that fits is returned untouched; otherwise
 * long lines are cut first, and then hunks are dropped from the end of the files until the text
 * fits or each file is down to its first hunk. The expected texts are assembled from the same
 * generated diffs that go in, so the comparisons are exact to the byte.
 */
#include "ai/diff_compress.hpp"

#include <gtest/gtest.h>

namespace kestrova::ai {
namespace {

// The three escaped bytes are one ellipsis character in UTF-8.
const std::string marker = " \xE2\x80\xA6[line truncated]";
const std::string skipped = "@@ ...skipped hunks... @@\n";

// Builds a four-line header followed by hunks numbered from 1. The number appears in the @@ line,
// so a test can find where a given hunk starts.
std::string file_diff(const std::string& name, int hunks, const std::string& eol = "\n") {
    std::string text = "diff --git a/" + name + " b/" + name + eol + "index 1..2 100644" + eol + "--- a/" + name + eol +
                       "+++ b/" + name + eol;
    for (int h = 1; h <= hunks; ++h)
        text += "@@ -" + std::to_string(h) + " +" + std::to_string(h) + " @@" + eol + "-old " + name +
                std::to_string(h) + eol + "+new " + name + std::to_string(h) + eol;
    return text;
}

int hunk_count(const std::string& text, const std::string& name) {
    int count = 0;
    // The search resumes one byte after each hit, and find returning npos ends the loop.
    for (std::size_t at = 0; (at = text.find("+new " + name, at)) != std::string::npos; ++at) ++count;
    return count;
}

// The budget is inclusive: a diff of exactly that size stays whole, even with a line well over the
// 256-byte limit.
TEST(DiffCompress, FitsWithoutChangeUpToTheBudget) {
    const std::string long_line = "+" + std::string(300, 'x') + "\n";
    for (const std::string& diff : {std::string(), file_diff("a", 2) + long_line}) {
        EXPECT_EQ(compress_diff(diff, diff.size()), diff);
        EXPECT_EQ(compress_diff(diff, 1'000'000), diff);
    }
}

TEST(DiffCompress, CutsLongLinesOnCharacterBoundaries) {
    struct Case {
        std::string name;
        std::string line;
        std::string expected;
    };
    const std::string three_byte = "\xE2\x82\xAC";
    const std::string near_cut = std::string(254, 'a') + three_byte + "bbb";  // the 257th byte is inside the euro sign
    // The limit counts the bytes before the line ending: 256 stay, 257 are cut, and the \r\n
    // follows the marker. In near_cut a cut at 256 would keep two of the euro sign's three bytes,
    // so it moves back to 254.
    const std::vector<Case> cases = {
        {"256 bytes kept", std::string(256, 'a') + "\r\n", std::string(256, 'a') + "\r\n"},
        {"257 bytes cut", std::string(257, 'a') + "\r\n", std::string(256, 'a') + marker + "\r\n"},
        {"cut before a character", near_cut + "\n", std::string(254, 'a') + marker + "\n"},
        {"last line without line feed", std::string(300, 'a'), std::string(256, 'a') + marker},
    };
    for (const auto& c : cases) {
        const std::string diff = "prefix line\n" + c.line;
        // One byte below the full size is enough to start the line cut. The marker takes 20 bytes,
        // so a line of 257 grows to 276.
        EXPECT_EQ(compress_diff(diff, diff.size() - 1), "prefix line\n" + c.expected) << c.name;
    }
}

TEST(DiffCompress, DropsHunksFromTheFileWithTheMostFirst) {
    const std::string first = file_diff("a", 5), second = file_diff("b", 3);
    const std::string diff = "text before the first file\n" + first + second;
    // From 5/3 the first file drops to 3/3, loses the tie to reach 2/3, and then the second file
    // is the fuller one and goes to 2/2.
    struct Step {
        int a, b;
    };
    // Hunks leave the end of the fuller file, ties going to the first file.
    for (const Step expected : {Step{4, 3}, Step{3, 3}, Step{2, 3}, Step{2, 2}, Step{1, 2}, Step{1, 1}}) {
        // The smallest budget that keeps this many hunks.
        const auto keep = [](const std::string& file, int hunks, int all) {
            if (hunks == all) return file;
            // The space after the number keeps hunk 1 from matching hunk 10.
            const std::size_t cut = file.find("@@ -" + std::to_string(hunks + 1) + " ");
            return file.substr(0, cut) + skipped;
        };
        // The text before the first file is missing here on purpose: it does not survive
        // compression.
        const std::string fits = keep(first, expected.a, 5) + keep(second, expected.b, 3);
        const std::string result = compress_diff(diff, fits.size());
        EXPECT_EQ(result, fits) << expected.a << "/" << expected.b;
        EXPECT_EQ(hunk_count(result, "a"), expected.a);
        EXPECT_EQ(hunk_count(result, "b"), expected.b);
    }
    // Nothing more can go: header and first hunk of each file stay.
    const std::string floor = compress_diff(diff, 0);
    EXPECT_EQ(floor,
              first.substr(0, first.find("@@ -2 ")) + skipped + second.substr(0, second.find("@@ -2 ")) + skipped);
}

TEST(DiffCompress, KeepsCrlfLinesAndEndsOnlyTheMarkerWithALineFeed) {
    const std::string diff = file_diff("a", 3, "\r\n");
    const std::string result = compress_diff(diff, 0);
    // The skipped line ends with a bare line feed although the rest of the diff uses \r\n.
    EXPECT_EQ(result, diff.substr(0, diff.find("@@ -2 ")) + skipped);
}

TEST(DiffCompress, TextWithoutFilesComesBackAfterTheLineCut) {
    const std::string diff = "just text\n" + std::string(400, 'z') + "\n";
    // With no file sections there are no hunks to drop, so the result may stay above the budget of
    // 10.
    EXPECT_EQ(compress_diff(diff, 10), "just text\n" + std::string(256, 'z') + marker + "\n");
    // A file with one hunk and a long header loses nothing.
    const std::string single = file_diff("only", 1);
    EXPECT_EQ(compress_diff(single, 5), single);
}

TEST(DiffCompress, AMinusLineOpensAFileOnlyBeforeTheFirstSection) {
    // Inside a hunk, "--- c" is a removed line whose text is "-- c". Taken as a new file it would
    // split the second hunk; the expected single skipped line shows that it belongs to the first
    // file.
    const std::string diff = "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n@@ -5 +5 @@\n--- c\n+d\n";
    EXPECT_EQ(compress_diff(diff, 0), "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n" + skipped);
}

}  // namespace
}  // namespace kestrova::ai
