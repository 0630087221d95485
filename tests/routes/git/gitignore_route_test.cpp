/*
 * Checks how patterns are added to .gitignore and how a path is reported as tracked. The first two
 * tests post patterns and compare the whole file byte for byte, since existing content must
 * survive both successful and refused requests. The last one sets up tracked, untracked and
 * deleted files and asks about each.
 */
#include <filesystem>

#include "git_route_fixture.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

class GitignoreRoutes : public GitRouteTest {
protected:
    // Building the body through Json escapes line breaks and backslashes, so odd patterns reach
    // the route intact.
    Json add(const std::string& pattern, unsigned status = 200) {
        return json_of(post("gitignore", Json{{"pattern", pattern}}.dump()), status);
    }
};

TEST_F(GitignoreRoutes, AppendsEachPatternOnceOnALineOfItsOwn) {
    EXPECT_EQ(add("  build/ \r\n").dump(), R"({"ok":true,"alreadyExists":false})");
    EXPECT_EQ(read(".gitignore"), "build/\n");
    EXPECT_EQ(add("build/").dump(), R"({"ok":true,"alreadyExists":true})");

    // The existing line matches "*.log" only once its spaces and carriage return are trimmed.
    write(".gitignore", "# c\r\n  *.log \r\n!keep\r\nlast");
    EXPECT_EQ(add("*.log")["alreadyExists"], true);
    EXPECT_EQ(read(".gitignore"), "# c\r\n  *.log \r\n!keep\r\nlast") << "untouched, final line break missing and all";
    // None of these is a duplicate: a comment, a negation and a different letter case do not count
    // as the same pattern.
    for (const std::string pattern : {"c", "keep", "Last", "/anchored"})
        EXPECT_EQ(add(pattern)["alreadyExists"], false);
    // A line break goes in after "last" before the first addition; without it the two would merge
    // into "lastc". The old CRLF endings stay.
    EXPECT_EQ(read(".gitignore"), "# c\r\n  *.log \r\n!keep\r\nlast\nc\nkeep\nLast\n/anchored\n");
}

TEST_F(GitignoreRoutes, RefusesBadPatternsAndFilesItMustNotRewrite) {
    const std::vector<std::pair<std::string, std::string>> refused{
        {" \t ", "pattern is required"},
        {"a\nb", "pattern must not contain newline characters"},
        {"a/../../b", "Path traversal is not allowed"},
        {"\\\\server\\x", "Absolute paths are not allowed"},
    };
    for (const auto& [pattern, error] : refused) EXPECT_EQ(add(pattern, 400)["error"], error) << pattern;
    EXPECT_FALSE(fs::exists(repo_ / ".gitignore"));

    // The byte ff cannot occur in UTF-8, so reading fails and the file must stay as it was.
    write(".gitignore", "ok\n\xff\n");
    EXPECT_EQ(add("x", 500)["error"].get<std::string>().rfind("Failed to read .gitignore: ", 0), 0u);
    EXPECT_EQ(read(".gitignore"), "ok\n\xff\n");

    fs::remove(repo_ / ".gitignore");
    write_file(tmp_.path() / "outside", "theirs\n");
    fs::create_symlink(tmp_.path() / "outside", repo_ / ".gitignore");
    add("x", 500);
    EXPECT_EQ(read_file(tmp_.path() / "outside"), "theirs\n") << "a link out of the project is never written through";
}

TEST_F(GitignoreRoutes, IsTrackedAsksGitsIndex) {
    commit_file(repo_, "dir/in.txt", "i\n");
    commit_file(repo_, "-dash.txt", "d\n");
    write("untracked/u.txt", "u\n");
    // Deleting the file from disk leaves its index entry, so it still counts as tracked.
    fs::remove(repo_ / "a.txt");
    struct Case {
        std::string path;
        bool tracked;
    };
    // A folder counts as tracked when the index holds a file below it.
    const std::vector<Case> cases{
        {"dir", true},   {"dir/in.txt", true}, {"untracked", false}, {"untracked/u.txt", false},
        {"a.txt", true}, {"-dash.txt", true},  {"nothing", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(json_of(get("is-tracked?path=" + url_encode(c.path)))["tracked"], c.tracked) << c.path;
    }
    // The blank path is reported although the project is unknown, so the path is checked first.
    EXPECT_EQ(json_of(app_->client().get("/api/projects/nope/git/is-tracked?path=%20"), 400)["error"],
              "path is required");
    // Without a repository the answer is a plain false with status 200, not an error.
    fs::remove_all(repo_ / ".git");
    EXPECT_EQ(json_of(get("is-tracked?path=dir"))["tracked"], false);
}

}  // namespace
}  // namespace kestrova::test
