/*
 * Checks the parsing of a commit log for comparing two refs, and the git arguments that request
 * the log and the diffs.
 */
#include "git/compare_refs.hpp"

#include <gtest/gtest.h>

namespace kestrova::git {
namespace {

TEST(CompareLog, SplitsAtTheUnitSeparatorSoBarsStayInTheirFields) {
    // The ref list may be missing, as in h3, but a line of two fields is dropped. The literals are
    // broken after \x1f where a hex digit follows, since the escape would swallow it: \x1f and fix
    // would read as \x1ff.
    const std::string text =
        "h1\x1fs1\x1f"
        "fix a | b\x1f"
        "Ann | Lee\x1f"
        "2024-01-02T03:04:05+00:00\x1f"
        "HEAD -> main, tag: v1\n"
        "h2\x1fs2\x1fno refs\x1f"
        "Bob\x1f"
        "2024-01-01T00:00:00+00:00\x1f\r\n"
        "h3\x1fs3\x1fshort\x1f"
        "Cy\x1f"
        "2024\n"
        "\n"
        "too\x1f"
        "few\n";
    const std::vector<CommitEntry> expected{
        {"h1", "s1", "fix a | b", "Ann | Lee", "2024-01-02T03:04:05+00:00", {"HEAD -> main", "tag: v1"}},
        {"h2", "s2", "no refs", "Bob", "2024-01-01T00:00:00+00:00", {}},
        {"h3", "s3", "short", "Cy", "2024", {}},
    };
    EXPECT_EQ(parse_compare_log(text), expected);
}

TEST(CompareArgs, PlaceTheRangeAndTheWorkingTreeAsGitReadsThem) {
    // Two dots list the commits in feature but not in main; three dots diff from the common
    // ancestor. WORKING_TREE, in that exact spelling, leaves just the other ref in the arguments.
    // The -- keeps a name such as -f from being read as an option.
    EXPECT_EQ(compare_log_args("feature", "main"),
              (Args{"log", "main..feature", std::string(compare_log_format), "--"}));
    EXPECT_EQ(compare_diff_args("main", "feature"), (Args{"diff", "--name-status", "main...feature"}));
    EXPECT_EQ(compare_diff_args("WORKING_TREE", "v1"), (Args{"diff", "v1", "--name-status"}));
    EXPECT_EQ(compare_diff_args("v1", "WORKING_TREE"), (Args{"diff", "v1", "--name-status"}));
    EXPECT_EQ(compare_diff_args("working_tree", "v1"), (Args{"diff", "--name-status", "working_tree...v1"}));
    EXPECT_EQ(compare_file_diff_args("WORKING_TREE", "WORKING_TREE", "a b"),
              (Args{"diff", "WORKING_TREE", "--", "a b"}));
    EXPECT_EQ(compare_file_diff_args("a", "b", "-f"), (Args{"diff", "a...b", "--", "-f"}));
}

}  // namespace
}  // namespace kestrova::git
