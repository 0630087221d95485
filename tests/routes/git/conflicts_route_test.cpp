/*
 * Stops a real merge half way and checks the routes that show a conflict, resolve it or abandon
 * the merge. The constructor leaves the repository with two kinds of conflict, and each test
 * starts from that state. Results are read back from the files on disk and from git's own state,
 * so a route that merely answers ok would not pass.
 */
#include <filesystem>

#include "git_route_fixture.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// A merge of "topic" into "main" stopped by conflicts: both sides added
// "both.txt", and topic changed "gone.txt" that main deleted.
class Conflicts : public GitRouteTest {
protected:
    // Topic has to branch off after gone.txt is committed, so that the file has a common base. The
    // two sides then diverge: both.txt is created twice with different text, while gone.txt is
    // edited on one side and removed on the other.
    Conflicts() {
        commit_file(repo_, "gone.txt", "base\n");
        run({"checkout", "-q", "-b", "topic"});
        commit_file(repo_, "both.txt", "theirs\n");
        commit_file(repo_, "gone.txt", "changed on topic\n");
        run({"checkout", "-q", "main"});
        commit_file(repo_, "both.txt", "ours\n");
        run({"rm", "-q", "gone.txt"});
        run({"commit", "-qm", "delete"});
        EXPECT_NE(run_git_in(repo_, {"merge", "topic"}).code, 0);
    }
};

TEST_F(Conflicts, TheViewShowsTheVersionsEachSideHas) {
    const Json added = json_of(get("conflict?path=both.txt"));
    EXPECT_EQ(added["path"], "both.txt");
    EXPECT_EQ(added["binary"], false);
    EXPECT_FALSE(added.contains("base")) << "added on both sides: no common ancestor";
    EXPECT_EQ(added["ours"], "ours\n");
    EXPECT_EQ(added["theirs"], "theirs\n");
    EXPECT_NE(added["merged"].get<std::string>().find("<<<<<<< HEAD"), std::string::npos);

    const Json deleted = json_of(get("conflict?path=gone.txt"));
    // There is no "ours" key because main deleted the file. Git leaves topic's version in the
    // working tree, which is why "merged" equals "theirs".
    EXPECT_EQ(
        deleted.dump(),
        R"({"path":"gone.txt","binary":false,"base":"base\n","theirs":"changed on topic\n","merged":"changed on topic\n"})");

    // The explicit length keeps the NUL byte, which would otherwise end the string after "ab". The
    // file is not in conflict, yet the view still answers, without any text fields.
    write("plain.bin", std::string("ab\0", 3));
    EXPECT_EQ(get("conflict?path=plain.bin").body, R"({"path":"plain.bin","binary":true})");
    EXPECT_EQ(json_of(get("conflict?path=nodir/x"), 400)["error"], "Path does not exist");
}

TEST_F(Conflicts, ResolvingTakesASideOrTheMergedTextAndStagesIt) {
    // Strategy names are case-sensitive. The last entry has both a bad path and a bad strategy and
    // gets the path error, so the path is checked first.
    const std::vector<std::pair<std::string, std::string>> refused{
        {R"({"path":"both.txt","strategy":"Ours"})", "Unknown strategy: Ours"},
        {R"({"path":"both.txt","strategy":"manual","content":null})", "Content is required for manual resolution"},
        {R"({"path":"../x","strategy":"Ours"})", "Path is outside project root"},
    };
    for (const auto& [body, error] : refused) EXPECT_EQ(json_of(post("resolve", body), 400)["error"], error) << body;
    EXPECT_NE(read("both.txt").find("<<<<<<<"), std::string::npos) << "refusals change nothing";
    EXPECT_EQ(post("resolve", R"({"path":"both.txt","strategy":"theirs","content":"ignored"})").body, R"({"ok":true})");
    EXPECT_EQ(read("both.txt"), "theirs\n");
    // An empty string counts as content, unlike the null refused above, and resolves the file to
    // zero bytes.
    EXPECT_EQ(post("resolve", R"({"path":"gone.txt","strategy":"manual","content":""})").body, R"({"ok":true})");
    EXPECT_EQ(read("gone.txt"), "");
    // The U filter lists unmerged paths, so empty output shows that both files were staged.
    EXPECT_EQ(run({"diff", "--name-only", "--diff-filter=U"}), "");
}

TEST_F(Conflicts, AbortEndsTheMergeAndWithoutOneKeepsUncommittedWork) {
    EXPECT_EQ(post("abort-merge").body, R"({"ok":true})");
    EXPECT_FALSE(fs::exists(repo_ / ".git" / "MERGE_HEAD"));
    EXPECT_EQ(read("both.txt"), "ours\n");

    // With no merge in progress the abort has to fail and leave the edit alone; falling back to a
    // hard reset would lose it.
    write("a.txt", "uncommitted work\n");
    const Json answer = json_of(post("abort-merge"), 400);
    EXPECT_NE(answer["error"].get<std::string>().find("MERGE_HEAD"), std::string::npos) << answer.dump();
    EXPECT_EQ(read("a.txt"), "uncommitted work\n");
}

}  // namespace
}  // namespace kestrova::test
