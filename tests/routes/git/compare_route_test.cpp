/*
 * Drives the comparison routes over HTTP and checks their answers against literal JSON or against
 * what git itself prints for the same repository. The constructor builds the history once for each
 * test, and the tests then edit the working tree to bring uncommitted changes into play. Commit
 * lists, changed-file lists, single-file diffs and file contents are each asked for between two
 * refs or, where supported, against the pseudo-ref WORKING_TREE.
 */
#include <filesystem>

#include "git_route_fixture.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// "main" has a.txt; "feature" branches off it and adds two commits.
class CompareRoutes : public GitRouteTest {
protected:
    // The rename gets a commit of its own without touching the content, so git scores it R100.
    // Going back to main at the end leaves a.txt in place for the tests to edit.
    CompareRoutes() {
        run({"checkout", "-q", "-b", "feature"});
        commit_file(repo_, "f.txt", "f\n", "pipes | in | subject");
        run({"mv", "a.txt", "moved.txt"});
        run({"commit", "-qm", "move"});
        run({"tag", "v2"});
        run({"checkout", "-q", "main"});
    }
};

TEST_F(CompareRoutes, CompareLogListsTheCommitsFromHasAndToLacks) {
    const Json log = json_of(get("compare-log?from=feature&to=main"));
    ASSERT_EQ(log.size(), 2u) << log.dump();
    EXPECT_EQ(log[0]["message"], "move");
    // The tip carries both the tag and the branch name, and git joins them with a comma and a
    // space. Rebuilding that string from the two entries checks their order without fixing it
    // here.
    const std::string decorations = run({"log", "-1", "--format=%D", "feature"});
    EXPECT_EQ(log[0]["refs"].size(), 2u);
    EXPECT_EQ(log[0]["refs"][0].get<std::string>() + ", " + log[0]["refs"][1].get<std::string>() + "\n", decorations);
    EXPECT_EQ(log[1]["message"], "pipes | in | subject");
    EXPECT_EQ(log[1]["author"], "Test");
    EXPECT_EQ(log[1]["refs"].dump(), "[]");
    // The cut at 40 drops the line break that git prints after the hash.
    EXPECT_EQ(log[1]["hash"], run({"rev-parse", "feature~1"}).substr(0, 40));
    EXPECT_EQ(std::vector<std::string>({"hash", "shortHash", "message", "author", "date", "refs"}), [&] {
        std::vector<std::string> keys;
        for (const auto& item : log[1].items()) keys.push_back(item.key());
        return keys;
    }());

    EXPECT_EQ(get("compare-log?from=main&to=feature").body, "[]");
    // The project does not exist, yet the answer is an empty list, so the WORKING_TREE case must
    // not turn into a project error.
    EXPECT_EQ(app_->client().get("/api/projects/nope/git/compare-log?from=x&to=WORKING_TREE").body, "[]");
    EXPECT_EQ(json_of(get("compare-log?from=--all&to=main"), 400)["error"].get<std::string>().find("from"), 8u);
    EXPECT_EQ(get("compare-log?from=nosuch&to=main").status, 500u);
    EXPECT_EQ(get("compare-log").body, "Failed to deserialize query string: missing field `from`");
}

TEST_F(CompareRoutes, CompareDiffListsChangesOnToAndAgainstTheWorkingTree) {
    // A rename is one entry whose path holds the old and new names joined by a tab.
    EXPECT_EQ(get("compare-diff?from=main&to=feature").body,
              R"([{"path":"f.txt","status":"A"},{"path":"a.txt\tmoved.txt","status":"R100"}])");
    write("a.txt", "edited\n");
    write("untracked.txt", "u\n");
    // Only a.txt is expected, because git diff does not report untracked files.
    const std::string expected = R"([{"path":"a.txt","status":"M"}])";
    EXPECT_EQ(get("compare-diff?from=main&to=WORKING_TREE").body, expected);
    EXPECT_EQ(get("compare-diff?from=WORKING_TREE&to=main").body, expected);
    EXPECT_EQ(get("compare-diff?from=WORKING_TREE&to=WORKING_TREE").status, 500u);
    EXPECT_EQ(get("diff-branch-files?branch=main").body, expected);
    EXPECT_EQ(get("diff-branch-files?branch=-p").status, 400u);
}

TEST_F(CompareRoutes, FileComparisonsBetweenRefsAndTheWorkingTree) {
    // The three dots diff from the merge base. Here main has not moved since the branch point, so
    // a two-dot diff would give the same text.
    EXPECT_EQ(json_of(get("compare-file-diff?from=main&to=feature&path=f.txt"))["diff"],
              run({"diff", "main...feature", "--", "f.txt"}));
    write("a.txt", "edited\n");
    EXPECT_EQ(json_of(get("compare-file-diff?from=WORKING_TREE&to=main&path=a.txt"))["diff"],
              run({"diff", "main", "--", "a.txt"}));
    // The feature branch no longer has a.txt, so this diff shows the whole file as new.
    EXPECT_EQ(json_of(get("diff-branch-file?branch=feature&path=a.txt"))["diff"],
              run({"diff", "feature", "--", "a.txt"}));

    struct Case {
        std::string query;
        std::string answer;
    };
    // A null content means that side lacks the file: only new gives A, only old gives D. When
    // neither side has it, as with "none", the status is still M and the request succeeds.
    const std::vector<Case> cases{
        {"from=main&to=feature&path=f.txt",
         R"({"path":"f.txt","oldContent":null,"newContent":"f\n","status":"A","binary":false})"},
        {"from=main&to=WORKING_TREE&path=a.txt",
         R"({"path":"a.txt","oldContent":"one\ntwo\n","newContent":"edited\n","status":"M","binary":false})"},
        {"from=feature&to=main&path=f.txt",
         R"({"path":"f.txt","oldContent":"f\n","newContent":null,"status":"D","binary":false})"},
        {"from=main&to=feature&path=none",
         R"({"path":"none","oldContent":null,"newContent":null,"status":"M","binary":false})"},
    };
    for (const Case& c : cases) EXPECT_EQ(get("compare-file-content?" + c.query).body, c.answer) << c.query;
    EXPECT_EQ(json_of(get("compare-file-content?from=main&to=WORKING_TREE&path=../x"), 400)["error"],
              "Path traversal is not allowed");
    EXPECT_EQ(get("compare-file-diff?from=main&to=feature").body,
              "Failed to deserialize query string: missing field `path`");
}

}  // namespace
}  // namespace kestrova::test
