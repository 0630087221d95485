/*
 * Checks the routes that show one file's changes: git's diff text, the old and new contents side
 * by side, and the committed text alone. Each test arranges files in the index and working tree,
 * then compares the answer with git's output or with exact JSON. Much of the weight is on edge
 * cases: paths that git could read as patterns, content that cannot be shown as text, and paths
 * that must be refused.
 */
#include <filesystem>

#include "git_route_fixture.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

class DiffRoutes : public GitRouteTest {
protected:
    // Json keeps keys in the order they arrive, so comparing the dumped string also checks the
    // order of the fields.
    std::string content_of(const std::string& query) {
        const Json answer = json_of(get("diff-content?" + query));
        return answer.dump();
    }
};

TEST_F(DiffRoutes, DiffAnswersGitsTextForTheLiteralPath) {
    // An unescaped "*" would match every file as a git pathspec. Editing a.txt as well gives such
    // a match something to find, and the test then looks for its name in the diff.
    commit_file(repo_, "*", "star\n");
    write("*", "star edited\n");
    write("a.txt", "one\nTWO\n");
    const Json unstaged = json_of(get("diff?path=%2A"));
    EXPECT_EQ(unstaged["diff"], run({"--literal-pathspecs", "diff", "--", "*"})) << "a file named * is that file only";
    EXPECT_EQ(unstaged["diff"].get<std::string>().find("a.txt"), std::string::npos);

    run({"add", "a.txt"});
    EXPECT_EQ(json_of(get("diff?path=a.txt&staged=true"))["diff"], run({"diff", "--cached", "--", "a.txt"}));
    // Once a.txt is staged, index and working tree agree, so the unstaged diff is empty.
    EXPECT_EQ(json_of(get("diff?path=a.txt&staged=false"))["diff"], "");
    EXPECT_EQ(get("diff?path=a.txt&staged=yes").status, 400u);
    write("untracked.txt", "u\n");
    EXPECT_EQ(json_of(get("diff?path=untracked.txt"))["diff"], "");
    // This route refuses bad paths with 403, while diff-content below answers 400.
    EXPECT_EQ(json_of(get("diff?path=../x"), 403)["error"], "Path is outside project root");
    EXPECT_EQ(json_of(get("diff?path=nodir/x"), 403)["error"], "Path does not exist");
}

TEST_F(DiffRoutes, ContentSidesAndStatusFollowWhatCanBeReadAsText) {
    commit_file(repo_, "gone.txt", "g\n");
    // The file is removed from disk only; HEAD still has it, which gives old content and status D.
    fs::remove(repo_ / "gone.txt");
    write("new.txt", "n\n");
    write("nul.txt", std::string("a\0b", 3));
    // The NUL sits at offset 8192 here and at offset 8191 in edge.txt. Only the second is reported
    // as binary, so the check covers the first 8192 bytes and no more.
    write("late.txt", std::string(8192, 'x') + std::string(1, '\0'));
    write("edge.txt", std::string(8191, 'x') + std::string(1, '\0'));
    // The byte e9 followed by a line break is not valid UTF-8, so the file counts as binary
    // without holding a NUL.
    write("latin1.txt", "caf\xe9\n");
    write("newdir/x.txt", "x\n");
    write("staged.txt", "s\n");
    run({"add", "staged.txt"});

    struct Case {
        std::string query;
        std::string answer;
    };
    // Binary answers carry null on both sides. Files with an early NUL report M even though they
    // are untracked, while the invalid UTF-8 file and the directory report A.
    const std::vector<Case> cases{
        {"path=a.txt",
         R"({"path":"a.txt","oldContent":"one\ntwo\n","newContent":"one\ntwo\n","status":"M","binary":false})"},
        {"path=new.txt", R"({"path":"new.txt","oldContent":null,"newContent":"n\n","status":"A","binary":false})"},
        {"path=gone.txt", R"({"path":"gone.txt","oldContent":"g\n","newContent":null,"status":"D","binary":false})"},
        {"path=nul.txt", R"({"path":"nul.txt","oldContent":null,"newContent":null,"status":"M","binary":true})"},
        {"path=edge.txt", R"({"path":"edge.txt","oldContent":null,"newContent":null,"status":"M","binary":true})"},
        {"path=latin1.txt", R"({"path":"latin1.txt","oldContent":null,"newContent":null,"status":"A","binary":true})"},
        {"path=newdir", R"({"path":"newdir","oldContent":null,"newContent":null,"status":"A","binary":true})"},
        {"path=staged.txt&staged=true",
         R"({"path":"staged.txt","oldContent":null,"newContent":"s\n","status":"A","binary":false})"},
    };
    for (const Case& c : cases) EXPECT_EQ(content_of(c.query), c.answer) << c.query;
    EXPECT_EQ(json_of(get("diff-content?path=late.txt"))["binary"], false);

    EXPECT_EQ(json_of(get("diff-content?path=missing.txt"), 400)["error"], "File not found: missing.txt");
    EXPECT_EQ(json_of(get("diff-content?path="), 400)["error"], "Path is empty");
    // The path would resolve to "b" inside the repository, but a ".." component is refused
    // wherever it leads.
    EXPECT_EQ(json_of(get("diff-content?path=a/../b"), 400)["error"], "Path traversal is not allowed");
}

TEST_F(DiffRoutes, HeadContentIsTheCommittedText) {
    write("a.txt", "edited\n");
    EXPECT_EQ(get("head-content?path=a.txt").body, R"({"path":"a.txt","content":"one\ntwo\n","exists":true})");
    EXPECT_EQ(get("head-content?path=nope.txt").body, R"({"path":"nope.txt","content":null,"exists":false})");
}

}  // namespace
}  // namespace kestrova::test
