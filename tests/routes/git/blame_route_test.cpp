/*
 * Builds a two-commit history with an uncommitted edit on top and checks that blame answers one
 * entry per run of lines from the same commit, then that bad requests get their exact errors.
 */
#include "git_route_fixture.hpp"

namespace kestrova::test {
namespace {

class BlameRoute : public GitRouteTest {};

TEST_F(BlameRoute, AnswersRunsPerCommitWithGapsForUncommittedLines) {
    // The leading dash would read as an option if the name reached git unguarded.
    commit_file(repo_, "-f.txt", "1\n2\n3\n4\n", "first");
    commit_file(repo_, "-f.txt", "1\nB\n3\nD\n", "second");
    write("-f.txt", "1\nB\nthree\nD\n");
    // Cuts the newline after the 40-digit hash.
    const std::string first = run({"rev-parse", "HEAD~1"}).substr(0, 40);
    const std::string second = run({"rev-parse", "HEAD"}).substr(0, 40);

    const Json entries = json_of(get("blame?path=-f.txt&startLine=3"));
    ASSERT_EQ(entries.size(), 3u) << entries.dump();
    const std::vector<std::tuple<int, int, std::string>> runs{{1, 1, first}, {2, 2, second}, {4, 4, second}};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(entries[i]["startLine"], std::get<0>(runs[i]));
        EXPECT_EQ(entries[i]["endLine"], std::get<1>(runs[i]));
        EXPECT_EQ(entries[i]["sha"], std::get<2>(runs[i]));
        EXPECT_EQ(entries[i]["author"], "Test");
        EXPECT_EQ(entries[i]["authorEmail"], "test@example.com");
    }
    EXPECT_EQ(entries[2]["summary"], "second") << "the repeated commit's values come from its first group";
    EXPECT_EQ(entries[2]["authorTime"], entries[1]["authorTime"]);
}

TEST_F(BlameRoute, RefusesBadPathsAndUnknownFiles) {
    write("new.txt", "n\n");
    // The project is unknown too, so the path must be checked first.
    EXPECT_EQ(json_of(app_->client().get("/api/projects/nope/git/blame?path="), 400)["error"], "Path is empty");
    EXPECT_EQ(json_of(get("blame?path=a/../../x"), 400)["error"], "Path traversal is not allowed");
    EXPECT_EQ(json_of(get("blame?path=new.txt"), 404)["error"], "File not tracked by git");
    EXPECT_EQ(get("blame").status, 400u);
}

}  // namespace
}  // namespace kestrova::test
