/*
 * Checks two readers of git's porcelain v2 status text, one taking records that end in NUL and one
 * taking lines, on handwritten input without running git.
 */
#include "git/stage_paths.hpp"
#include "git/commit_protected.hpp"

#include <gtest/gtest.h>

namespace kestrova::git {
namespace {

using namespace std::string_literals;

TEST(UntrackedPaths, TakesOnlyUntrackedEntriesAndSkipsARenamesOriginalPath) {
    // The record after a rename is its source path. Here that path reads "? trap.txt" and would
    // pass for an untracked file if it were not skipped.
    const std::string text =
        "1 .M N... 100644 100644 100644 a a t.txt\0"s
        "2 R. N... 100644 100644 100644 a a R100 new.txt\0? trap.txt\0"s
        "? u 1.txt\0? tab\there\0? *\0u UU N... 1 1 1 1 a a a c.txt\0"s;
    EXPECT_EQ(untracked_paths(text), (std::unordered_set<std::string>{"u 1.txt", "tab\there", "*"}));
}

TEST(StatusChanges, CountsWorkTreeEntriesAndStagedLetters) {
    struct Case {
        std::string porcelain;
        bool any;
        bool staged;
    };
    // Conflicts and headers set neither flag. Staged follows the first letter: M. sets it, .M does
    // not.
    const std::vector<Case> cases{
        {"", false, false},
        {"# branch.head main\nu UU N... 1 1 1 1 a a a c.txt\n", false, false},
        {"? new.txt\n", true, false},
        {"1 .M N... 100644 100644 100644 a a f\n", true, false},
        {"1 M. N... 100644 100644 100644 a a f\r\n", true, true},
        {"2 R. N... 100644 100644 100644 a a R100 n\to\n", true, true},
        {"1\n?\n", false, false},
    };
    for (const Case& c : cases) {
        const auto changes = scan_status_changes(c.porcelain);
        EXPECT_EQ(changes.any, c.any) << c.porcelain;
        EXPECT_EQ(changes.staged, c.staged) << c.porcelain;
    }
}

}  // namespace
}  // namespace kestrova::git
