/*
 * Commits through the route in a real repository, with pre-commit hooks that fail and may also
 * wipe the work tree. The hook tests install a script with `hook`, make a staged and an unstaged
 * change with `edit`, post the commit, and then compare the answer with the files, the log and the
 * stash list.
 */
#include <filesystem>

#include "git_route_fixture.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

class CommitRoute : public GitRouteTest {
protected:
    // b.txt has to be tracked for edit() to leave an unstaged change in it.
    CommitRoute() { commit_file(repo_, "b.txt", "b\n"); }

    void hook(const std::string& script) {
        const fs::path file = repo_ / ".git" / "hooks" / "pre-commit";
        fs::create_directories(file.parent_path());
        write_file(file, "#!/bin/sh\n" + script);
        // Without the execute permission git would ignore the hook.
        fs::permissions(file, fs::perms::owner_all);
    }
    // The user's work: a staged and an unstaged change.
    void edit() {
        write("a.txt", "staged work\n");
        run({"add", "a.txt"});
        write("b.txt", "unstaged work\n");
    }
    std::string head_subject() { return run({"log", "-1", "--format=%s"}); }
};

// Empties the work tree and the index the way a failing stash-based hook can.
const std::string wipe_tree =
    "GIT_INDEX_FILE=.git/wipe git read-tree HEAD\n"
    "GIT_INDEX_FILE=.git/wipe git checkout-index -a -f\n"
    "mv .git/wipe .git/index\n";

TEST_F(CommitRoute, CommitsStagedChangesAndRefusesWhatCannotBeCommitted) {
    EXPECT_EQ(json_of(post("commit", R"({"message":" \n "})"), 400)["error"], "Commit message cannot be empty");
    // The project is unknown as well; 400 instead of 404 shows that the message is checked first.
    EXPECT_EQ(app_->client().send(json_request("POST", "/api/projects/nope/git/commit", R"({"message":"\t"})")).status,
              400u);
    write("b.txt", "unstaged\n");
    EXPECT_EQ(json_of(post("commit", R"({"message":"m"})"), 400)["error"], "Nothing staged to commit");
    // A refused commit leaves no backup entry behind.
    EXPECT_EQ(run({"stash", "list"}), "");

    run({"add", "b.txt"});
    // The message must reach git as a value, not as its -n option. A null skip_hooks is accepted.
    EXPECT_EQ(post("commit", R"({"message":"-n looks like an option","skip_hooks":null})").body, R"({"ok":true})");
    EXPECT_EQ(head_subject(), "-n looks like an option\n");
    // Nothing is staged any more, yet an amend may still change the message.
    EXPECT_EQ(post("commit", R"({"message":"reworded","amend":true})").body, R"({"ok":true})");
    EXPECT_EQ(head_subject(), "reworded\n");
}

TEST_F(CommitRoute, AFailingHookThatLeavesTheTreeAloneAnswersItsErrorOnly) {
    hook("echo lint failed >&2\nexit 1\n");
    edit();
    const Json answer = json_of(post("commit", R"({"message":"m"})"), 400);
    // Only "error": nothing was lost, so the answer says nothing about restoring.
    EXPECT_EQ(answer.size(), 1u) << answer.dump();
    EXPECT_NE(answer["error"].get<std::string>().find("lint failed"), std::string::npos);
    EXPECT_EQ(read("b.txt"), "unstaged work\n");
    // The hook is still installed and would fail again, so success means that it was not run.
    EXPECT_EQ(post("commit", R"({"message":"m","skip_hooks":true})").body, R"({"ok":true})");
}

TEST_F(CommitRoute, AHookThatEmptiesTheTreeHasTheWorkRestored) {
    hook(wipe_tree + "exit 1\n");
    edit();
    const Json answer = json_of(post("commit", R"({"message":"m"})"), 400);
    EXPECT_EQ(answer["changes_restored"], true) << answer.dump();
    EXPECT_FALSE(answer.contains("recovery_ref"));
    EXPECT_EQ(read("a.txt"), "staged work\n");
    EXPECT_EQ(read("b.txt"), "unstaged work\n");
    // Still the fixture's commit, so the failed attempt added none.
    EXPECT_EQ(head_subject(), "change\n");
}

TEST_F(CommitRoute, WhenTheTreeCannotBeReadAfterTheHookTheBackupIsKeptNotApplied) {
    // Wipes the tree and then overwrites the index with text that git cannot read.
    hook(wipe_tree + "echo broken > .git/index\nexit 1\n");
    edit();
    const Json answer = json_of(post("commit", R"({"message":"keep me"})"), 400);
    EXPECT_EQ(answer["changes_restored"], false) << answer.dump();
    const std::string ref = answer["recovery_ref"];
    // recovery_ref is the full hash of the stash commit, and the entry carries the commit message.
    EXPECT_EQ(run({"stash", "list", "--format=%H %gs"}), ref + " kestrova-backup: keep me\n");
    // A stash commit records the work tree, so the unstaged edit can be read from it directly.
    const std::string saved = run({"show", ref + ":b.txt"});
    EXPECT_EQ(saved, "unstaged work\n");
    EXPECT_EQ(read("b.txt"), "b\n") << "nothing was applied onto the broken repository";
}

}  // namespace
}  // namespace kestrova::test
