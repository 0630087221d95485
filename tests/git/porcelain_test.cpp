/*
 * Checks the reading of git's porcelain v2 status text into a status value and the JSON written
 * from it. Lines pass through the parser and are then sorted into staged, unstaged, untracked,
 * conflict and ignored lists, while the merging flag is supplied by the caller. The helpers build
 * input lines and expected entries, so most tests compare whole lists and catch extra entries as
 * well as missing ones.
 */
#include "git/porcelain.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace kestrova::git::status {
namespace {

// Leaves the line counts unset, as the porcelain text has none; they would otherwise take part in
// the comparison.
GitFileChange change(std::string path, std::string status, std::optional<std::string> old_path = {},
                     bool is_submodule = false) {
    return {std::move(path), std::move(status), std::move(old_path), is_submodule};
}

// Runs both stages at once. Merging comes from the caller because the text does not say whether a
// merge is under way.
GitStatus parse(std::string_view text, bool merging = false) {
    return status_from_porcelain(parse_porcelain_v2(text), merging);
}

constexpr std::string_view oid = "0000000000000000000000000000000000000000";

// Builds a type 1 line with three modes and two object ids. In xy the first letter is the index
// and the second the work tree, with "." for unchanged. The path comes last, so it can hold blanks
// without quoting.
std::string line1(std::string_view xy, std::string_view sub, std::string_view path) {
    return std::string("1 ") + std::string(xy) + " " + std::string(sub) + " 100644 100644 100644 " + std::string(oid) +
           " " + std::string(oid) + " " + std::string(path) + "\n";
}

TEST(Porcelain, EmptyOutputIsACleanRepository) {
    const GitStatus status = parse("");
    // The lists and flags are written even when empty or false, while branch, upstream and rebase
    // progress are left out when absent.
    EXPECT_EQ(to_json(status).dump(),
              R"({"isRepo":true,"ahead":0,"behind":0,"staged":[],"unstaged":[],"untracked":[],)"
              R"("conflicts":[],"ignored":[],"merging":false,"rebasing":false,"cherryPicking":false,)"
              R"("reverting":false,"detached":false,"submodules":[],"hooksDetected":false})");
}

TEST(Porcelain, ReadsBranchHeaders) {
    // A repeated header replaces the earlier one, so "main" wins over "old".
    const GitStatus status = parse(
        "# branch.oid abc\n# branch.head old\n# branch.head main\n# branch.upstream origin/main\n"
        "# branch.ab +3 -0\n");
    EXPECT_EQ(status.branch, "main");
    EXPECT_EQ(status.upstream, "origin/main");
    EXPECT_EQ(status.ahead, 3u);
    EXPECT_EQ(status.behind, 0u);
    // The two numbers are read separately: "+x" gives 0 for ahead without spoiling the 2 for
    // behind.
    const GitStatus odd = parse("# branch.ab +x -2\n# branch.head (detached)\n", true);
    EXPECT_EQ(odd.ahead, 0u);
    EXPECT_EQ(odd.behind, 2u);
    EXPECT_EQ(odd.branch, "(detached)");
    EXPECT_TRUE(odd.merging);
}

TEST(Porcelain, SortsEntriesIntoLists) {
    // Type 2 lines add a score and put the old path after a tab, and "u" lines carry four modes
    // and three ids before the path. The last two lines, an unknown type and a "?" without a path,
    // must leave no trace.
    const std::string text = line1(".M", "N...", "work only") + line1("MM", "N...", "both") +
                             line1("A.", "S..C", "sub") + "1 M. N... 100644 100644 100644 " + std::string(oid) + " " +
                             std::string(oid) + "\n" + "2 R. N... 100644 100644 100644 " + std::string(oid) + " " +
                             std::string(oid) + " R100 new name\told name\n" + "2 RM N... 100644 100644 100644 " +
                             std::string(oid) + " " + std::string(oid) + " R90 moved\tsource\n" +
                             "2 C. N... 100644 100644 100644 " + std::string(oid) + " " + std::string(oid) +
                             " C75 copy\toriginal\n" + "u UU N... 100644 100644 100644 100644 " + std::string(oid) +
                             " " + std::string(oid) + " " + std::string(oid) + " conflicted file\n" +
                             "? untracked file\n" + "! ignored.log\n" + "x unknown line\n" + "?\n";
    const GitStatus status = parse(text);
    // A copy is listed as R with its source as the old path. The sub field "S..C" begins with S
    // and so marks a submodule, where "N..." does not.
    EXPECT_EQ(status.staged,
              (std::vector{change("both", "M"), change("sub", "A", {}, true), change("new name", "R", "old name"),
                           change("moved", "R", "source"), change("copy", "R", "original")}));
    // MM and RM appear in both lists, one entry for each letter that is not a dot. The moved file
    // carries its old path here too, although its own status is only M.
    EXPECT_EQ(status.unstaged,
              (std::vector{change("work only", "M"), change("both", "M"), change("moved", "M", "source")}));
    EXPECT_EQ(status.conflicts, (std::vector{change("conflicted file", "U")}));
    EXPECT_EQ(status.untracked, (std::vector{change("untracked file", "?")}));
    EXPECT_EQ(status.ignored, (std::vector{change("ignored.log", "!")}));
}

TEST(Porcelain, UnquotesPathsGitQuotes) {
    // A tab inside a quoted name is written as backslash and t, so the raw tab can only be the
    // separator. The rename must be split there first and each half unquoted on its own.
    const std::string text = line1(".M", "N...", R"("tab\there")") + "? \"quo\\\"te\"\n" +
                             "2 R. N... 100644 100644 100644 " + std::string(oid) + " " + std::string(oid) +
                             " R100 \"new\\tname\"\t\"old\\\\name\"\n";
    const GitStatus status = parse(text);
    EXPECT_EQ(status.unstaged, (std::vector{change("tab\there", "M")}));
    EXPECT_EQ(status.untracked, (std::vector{change("quo\"te", "?")}));
    EXPECT_EQ(status.staged, (std::vector{change("new\tname", "R", "old\\name")}));
}

TEST(Porcelain, CrlfReadsLikeLf) {
    const std::string lf = "# branch.head main\n" + line1("M.", "N...", "a b");
    std::string crlf;
    // With the carriage return left in, the branch would read "main\r" and the path "a b\r", and
    // the two results would differ.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(parse(lf), parse(crlf));
}

TEST(Porcelain, JsonLeavesOutAbsentKeys) {
    GitFileChange plain = change("a", "M");
    EXPECT_EQ(to_json(plain).dump(), R"({"path":"a","status":"M"})");
    GitFileChange full = change("b", "R", "c", true);
    // Zero is set on purpose: a count is written because it is present, not because it is above 0.
    full.additions = 0;
    full.deletions = 2;
    EXPECT_EQ(to_json(full).dump(),
              R"({"path":"b","status":"R","oldPath":"c","isSubmodule":true,"additions":0,"deletions":2})");
    GitStatus status;
    status.rebase_progress = RebaseProgress{1, 3};
    status.detached_name = "v1";
    // The fourth field is empty and gets no key in the JSON expected below.
    status.submodules.push_back({"n", "p", true, std::nullopt, 1, 2, 3, 4, true});
    const auto json = to_json(status);
    EXPECT_EQ(json["rebaseProgress"].dump(), R"({"current":1,"total":3})");
    EXPECT_EQ(json["submodules"][0].dump(),
              R"({"name":"n","path":"p","initialized":true,"ahead":1,"behind":2,"changedCount":3,)"
              R"("conflictCount":4,"merging":true})");
    // Checks the order of the keys as well as their presence. This order is not alphabetical, so
    // the JSON type must keep insertion order, which the default nlohmann object does not.
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"isRepo", "ahead", "behind", "staged", "unstaged", "untracked", "conflicts",
                                        "ignored", "merging", "rebasing", "cherryPicking", "reverting",
                                        "rebaseProgress", "detached", "detachedName", "submodules", "hooksDetected"}));
}

}  // namespace
}  // namespace kestrova::git::status
