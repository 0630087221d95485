/*
 * Puts a real repository into one state after another and compares the JSON of the status and
 * submodules routes with it. The states cover a folder without git, mixed staged and unstaged
 * edits, hooks, a stopped merge, a detached HEAD and submodules. Changes are made with git
 * commands or by writing files directly, and the route is then asked afresh, so some tests ask
 * several times as the state moves on. Where whole objects are compared as text, the order of
 * fields and entries counts as well.
 */
#include <filesystem>

#include "git_route_fixture.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

class StatusRoute : public GitRouteTest {};

TEST_F(StatusRoute, AFolderThatIsNoRepositoryAnswersTheFixedObject) {
    // Without .git the project folder still exists, so the answer is a normal object with isRepo
    // false. An unknown project is the case that gives 404.
    fs::remove_all(repo_ / ".git");
    EXPECT_EQ(get("status").body,
              R"({"isRepo":false,"ahead":0,"behind":0,"staged":[],"unstaged":[],"untracked":[],"conflicts":[],)"
              R"("ignored":[],"merging":false,"rebasing":false,"cherryPicking":false,"reverting":false,)"
              R"("detached":false,"submodules":[],"hooksDetected":false})");
    EXPECT_EQ(app_->client().get("/api/projects/nope/git/status").status, 404u);
}

// The commits come first so that the later edits, the rename and the deletion have a base to
// differ from. The files written at the end are never added and stay untracked.
TEST_F(StatusRoute, ListsEveryKindOfChangeWithTheLineCountsGitReports) {
    commit_file(repo_, "gone.txt", "x\n");
    commit_file(repo_, "old name.txt", "r\n");
    // The length is given because the text begins with a NUL, which would otherwise end it at
    // once.
    commit_file(repo_, "image.bin", std::string("\0\1", 2));
    write("a.txt", "one\nTWO\nthree\n");
    run({"add", "a.txt"});
    // The index has three lines and the disk four, so a.txt is listed twice, and its unstaged
    // entry counts one added line.
    write("a.txt", "one\nTWO\nthree\nfour\n");  // staged, then edited again
    // git mv also updates the index, so the rename is staged. The plain removal of gone.txt
    // touches the disk alone and shows up as an unstaged deletion.
    run({"mv", "old name.txt", "new \"name\".txt"});
    fs::remove(repo_ / "gone.txt");
    write("image.bin", std::string("\0\2\3", 3));
    // The last line has no newline and still counts, which gives two additions.
    write("dir/ünïcode *.txt", "x\ny");
    write("empty.txt", "");
    // A NUL byte makes the file binary, and its entry carries no line counts, just as image.bin's
    // does not.
    write("nul.dat", std::string("a\0b", 3));

    const Json status = json_of(get("status"));
    EXPECT_EQ(status["branch"], "main");
    EXPECT_FALSE(status.contains("upstream"));
    EXPECT_FALSE(status.contains("rebaseProgress"));
    EXPECT_EQ(status["staged"].dump(), R"([{"path":"a.txt","status":"M","additions":1,"deletions":0},)"
                                       R"({"path":"new \"name\".txt","status":"R","oldPath":"old name.txt"}])");
    EXPECT_EQ(status["unstaged"].dump(), R"([{"path":"a.txt","status":"M","additions":1,"deletions":0},)"
                                         R"({"path":"gone.txt","status":"D","additions":0,"deletions":1},)"
                                         R"({"path":"image.bin","status":"M"}])");
    EXPECT_EQ(status["untracked"].dump(), R"([{"path":"dir/ünïcode *.txt","status":"?","additions":2,"deletions":0},)"
                                          R"({"path":"empty.txt","status":"?","additions":0,"deletions":0},)"
                                          R"({"path":"nul.dat","status":"?"}])");
    EXPECT_EQ(status["hooksDetected"], false);
}

TEST_F(StatusRoute, HookDetectionFollowsTheHooksFolderGitUses) {
    const fs::path hooks = repo_ / ".git" / "hooks";
    fs::create_directories(hooks);
    // Git does not run files ending in .sample, so they do not count as hooks.
    write_file(hooks / "pre-commit.sample", "#!/bin/sh\n");
    EXPECT_EQ(json_of(get("status"))["hooksDetected"], false);
    write_file(hooks / "commit-msg", "#!/bin/sh\n");
    EXPECT_EQ(json_of(get("status"))["hooksDetected"], true);

    // commit-msg is still in .git/hooks, so the false that follows shows that the configured
    // folder replaces the default one and is not added to it.
    run({"config", "core.hooksPath", "hooks-dir"});
    EXPECT_EQ(json_of(get("status"))["hooksDetected"], false) << "a configured folder that does not exist";
    write("hooks-dir/pre-commit", "#!/bin/sh\n");
    EXPECT_EQ(json_of(get("status"))["hooksDetected"], true);
}

TEST_F(StatusRoute, AStoppedMergeReportsItsTargetAndConflicts) {
    run({"checkout", "-q", "-b", "topic"});
    commit_file(repo_, "a.txt", "topic\n");
    run({"checkout", "-q", "main"});
    commit_file(repo_, "a.txt", "main\n");
    // Both branches changed a.txt, so the merge must fail and stay open. Had it succeeded, there
    // would be no merge state to report.
    EXPECT_NE(run_git_in(repo_, {"merge", "topic"}).code, 0);

    const Json status = json_of(get("status"));
    EXPECT_EQ(status["merging"], true);
    EXPECT_EQ(status["mergeTarget"], "topic");
    ASSERT_EQ(status["conflicts"].size(), 1u);
    EXPECT_EQ(status["conflicts"][0]["path"], "a.txt");
    EXPECT_EQ(status["conflicts"][0]["status"], "U");
}

TEST_F(StatusRoute, DetachedHeadIsLabelledByItsTag) {
    // The tag points at the commit that is then checked out detached, which is where detachedName
    // comes from.
    run({"tag", "v1"});
    run({"checkout", "-q", "--detach"});
    const Json status = json_of(get("status"));
    EXPECT_EQ(status["branch"], "(detached)");
    EXPECT_EQ(status["detached"], true);
    EXPECT_EQ(status["detachedName"], "v1");
}

TEST_F(StatusRoute, ASubmoduleRequestReportsTheSubmoduleOnly) {
    const fs::path lib = init_repo(tmp_.path() / "lib");
    commit_file(lib, "lib.txt", "lib\n");
    // Git refuses by default to clone a submodule from a local path; the setting allows it for
    // this one command.
    run({"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "libs/x"});
    run({"commit", "-qm", "add lib"});
    write("libs/x/lib.txt", "changed\n");

    const Json project = json_of(get("status"));
    ASSERT_EQ(project["submodules"].size(), 1u);
    EXPECT_EQ(project["submodules"][0]["path"], "libs/x");

    // With the submodule named, paths are relative to its own root, so the edit appears as lib.txt
    // and not as libs/x/lib.txt.
    const Json sub = json_of(get("status?submodule=libs/x"));
    EXPECT_EQ(sub["submodules"].dump(), "[]");
    ASSERT_EQ(sub["unstaged"].size(), 1u);
    EXPECT_EQ(sub["unstaged"][0]["path"], "lib.txt");
    EXPECT_EQ(json_of(get("status?submodule=../x"), 400)["error"], "Invalid submodule path");
}

TEST_F(StatusRoute, SubmoduleListTakesEachEntrysStateFromGit) {
    const fs::path lib = init_repo(tmp_.path() / "lib");
    commit_file(lib, "lib.txt", "lib\n");
    EXPECT_EQ(get("submodules").body, "[]");
    run({"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "libs/x"});
    run({"commit", "-qm", "add lib"});
    const std::string sha = run({"-C", "libs/x", "rev-parse", "HEAD"}).substr(0, 40);
    // The added entry has a path but no url, and nothing was ever checked out there. It must still
    // be listed, with a null url, an empty sha and initialized false.
    write(".gitmodules", read(".gitmodules") + "[submodule \"nourl\"]\n\tpath = libs/none\n");

    const Json list = json_of(get("submodules"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].dump(), R"({"name":"libs/x","path":"libs/x","url":")" + lib.string() + R"(","sha":")" + sha +
                                  R"(","initialized":true})");
    EXPECT_EQ(list[1].dump(), R"({"name":"nourl","path":"libs/none","url":null,"sha":"","initialized":false})");

    // These two bytes can never occur in UTF-8. The unreadable file gives a 500, not an empty list
    // as when there are no submodules.
    write(".gitmodules", "\xff\xfe");
    EXPECT_EQ(json_of(get("submodules"), 500)["error"], "Cannot read .gitmodules: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace kestrova::test
