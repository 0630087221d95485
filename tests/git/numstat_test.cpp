/*
 * Checks that line counts are read into a map by path and then copied onto a list of changes, and
 * that name-status lines keep their order on the way to JSON.
 */
#include "git/numstat.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace kestrova::git {
namespace {

TEST(Numstat, ReadsCountsAndSkipsBinaryAndShortLines) {
    // The second src/a.cpp line replaces 3/1 with 1/1. Dashes mark a binary file, which gets no
    // entry, while an unreadable number becomes 0 and keeps its line.
    const NumstatMap counts = parse_numstat(
        "3\t1\tsrc/a.cpp\r\n-\t-\timage.png\n0\t0\tempty change\nx\t2\tbad number\n5\t5\n"
        "1\t1\tsrc/a.cpp\n2\t0\t\"tab\\there\"\n\n");
    EXPECT_EQ(
        counts,
        (NumstatMap{{"src/a.cpp", {1, 1}}, {"empty change", {0, 0}}, {"bad number", {0, 2}}, {"tab\there", {2, 0}}}));

    std::vector<status::GitFileChange> changes{{"src/a.cpp", "M"}, {"image.png", "M"}, {"empty change", "A"}};
    apply_numstat(changes, counts);
    EXPECT_EQ(changes[0].additions, 1u);
    EXPECT_EQ(changes[0].deletions, 1u);
    EXPECT_FALSE(changes[1].additions.has_value());
    EXPECT_FALSE(changes[1].deletions.has_value());
    EXPECT_EQ(changes[2].additions, 0u);
    EXPECT_EQ(changes[2].deletions, 0u);
}

TEST(NameStatus, KeepsScoresAndBothRenamePaths) {
    // A rename stays one entry whose path holds both names with the tab between them; a blank path
    // is dropped.
    const auto entries = parse_name_status("M\tsrc/main.cpp\nR087\told.txt\tnew.txt\n\nno tab\nD\t \nA\t\"a\\\"b\"\n");
    EXPECT_EQ(entries,
              (std::vector<NameStatusEntry>{{"src/main.cpp", "M"}, {"old.txt\tnew.txt", "R087"}, {"a\"b", "A"}}));
    EXPECT_EQ(to_json(entries).dump(),
              R"([{"path":"src/main.cpp","status":"M"},{"path":"old.txt\tnew.txt","status":"R087"},)"
              R"({"path":"a\"b","status":"A"}])");
}

}  // namespace
}  // namespace kestrova::git
