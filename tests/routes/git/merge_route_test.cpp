// Merge, cherry-pick, revert and reset routes, and the aborts of operations
// that stopped on conflicts.
#include <filesystem>

#include "git_route_fixture.hpp"
#include "support/log_capture.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// "topic" and "main" both change a.txt after the fixture's commit; topic
// also adds t.txt.
class Operations : public GitRouteTest {
protected:
    Operations() {
        run({"checkout", "-q", "-b", "topic"});
        commit_file(repo_, "t.txt", "t\n", "add t");
        commit_file(repo_, "a.txt", "topic\n", "topic a");
        run({"checkout", "-q", "main"});
        commit_file(repo_, "a.txt", "main\n", "main a");
    }
    std::string subjects(const std::string& range = "-3") { return run({"log", "--format=%s", range}); }
    std::string hash(const std::string& rev) { return run({"rev-parse", rev}).substr(0, 40); }
    bool exists(const std::string& state_file) { return fs::exists(repo_ / ".git" / state_file); }
};

TEST_F(Operations, MergeAnswersConflictsWhenGitStopsAndAFixedTextOtherwise) {
    EXPECT_EQ(json_of(post("merge-branch", R"({"branch":"nope","noFf":null})"), 400)["error"],
              "Merge failed for branch 'nope'");
    EXPECT_EQ(json_of(post("merge-branch", R"({"branch":"topic","ffOnly":true})"), 400)["error"],
              "Merge failed for branch 'topic'");
    EXPECT_EQ(json_of(post("merge-branch", R"({"branch":"--strategy=ours"})"), 400)["error"],
              "Invalid branch: must not start with '-'");
    EXPECT_EQ(post("merge-branch", R"({"branch":"topic"})").body, R"({"success":false,"conflicts":["a.txt"]})");
    EXPECT_TRUE(exists("MERGE_HEAD"));
    EXPECT_EQ(post("merge-branch", R"({"branch":"topic"})").body, R"({"success":false,"conflicts":["a.txt"]})")
        << "a second merge meets the first one's state";
    EXPECT_EQ(post("abort-merge").body, R"({"ok":true})");

    EXPECT_EQ(post("merge-branch", R"({"branch":"topic~1","noFf":true})").body, R"({"success":true,"conflicts":[]})");
    EXPECT_EQ(run({"log", "-1", "--format=%p"}).find(' ') != std::string::npos, true) << "a merge commit";
    EXPECT_EQ(post("merge-branch", R"({"branch":"topic~1"})").body, R"({"success":true,"conflicts":[]})")
        << "already merged";
}

TEST_F(Operations, CherryPickAndRevertStopOnConflictsAndTheirAbortsUndoThem) {
    EXPECT_EQ(post("cherry-pick", R"({"hash":"topic~1"})").body, R"({"success":true,"conflicts":[]})");
    EXPECT_EQ(subjects("-1"), "add t\n");
    EXPECT_EQ(json_of(post("cherry-pick", R"({"hash":"nope"})"), 400)["error"], "Cherry-pick failed for nope");
    EXPECT_EQ(json_of(post("cherry-pick", R"({"hash":""})"), 400)["error"], "Cherry-pick failed for ");
    EXPECT_EQ(json_of(post("cherry-pick", R"({"hash":"--continue"})"), 400)["error"],
              "Invalid hash: must not start with '-'");

    EXPECT_EQ(post("cherry-pick", R"({"hash":"topic"})").body, R"({"success":false,"conflicts":["a.txt"]})");
    EXPECT_TRUE(exists("CHERRY_PICK_HEAD"));
    EXPECT_EQ(post("abort-cherry-pick").body, R"({"ok":true})");
    EXPECT_FALSE(exists("CHERRY_PICK_HEAD"));
    EXPECT_EQ(read("a.txt"), "main\n");

    // Reverting the commit before main's last change to a.txt clashes with it.
    EXPECT_EQ(post("revert", R"({"hash":"HEAD~2"})").body, R"({"success":false,"conflicts":["a.txt"]})");
    EXPECT_TRUE(exists("REVERT_HEAD"));
    EXPECT_EQ(post("abort-revert").body, R"({"ok":true})");
    EXPECT_FALSE(exists("REVERT_HEAD"));
    EXPECT_EQ(post("revert", R"({"hash":"HEAD"})").body, R"({"success":true,"conflicts":[]})");
    EXPECT_EQ(subjects("-1"), "Revert \"add t\"\n");
    EXPECT_EQ(json_of(post("revert", R"({"hash":"nope"})"), 400)["error"], "Revert failed for nope");
}

TEST_F(Operations, AnAbortWithNothingInProgressLeavesUncommittedWorkAlone) {
    write("a.txt", "uncommitted\n");
    LogCapture log;
    for (const char* route : {"abort-cherry-pick", "abort-revert", "abort-rebase"}) {
        const Json refused = json_of(post(route), 400);
        EXPECT_EQ(refused["error"].get<std::string>().rfind("git command failed", 0), 0u) << route << refused.dump();
    }
    EXPECT_EQ(read("a.txt"), "uncommitted\n");
    EXPECT_EQ(log.with("attempting reset fallback").size(), 0u);
}

TEST_F(Operations, AFailingAbortFallsBackToAHardResetWhileGitRecordsTheOperation) {
    struct Case {
        std::string start, start_body, abort, state_file;
    };
    const std::vector<Case> cases{
        {"cherry-pick", R"({"hash":"topic"})", "abort-cherry-pick", "CHERRY_PICK_HEAD"},
        {"revert", R"({"hash":"HEAD~1"})", "abort-revert", "REVERT_HEAD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(post(c.start, c.start_body).body, R"({"success":false,"conflicts":["a.txt"]})") << c.start;
        // A corrupt record of the pre-operation HEAD makes git's own abort fail.
        fs::create_directories(repo_ / ".git" / "sequencer");
        write_file(repo_ / ".git" / "sequencer" / "head", "not a commit\n");
        LogCapture log;
        EXPECT_EQ(post(c.abort).body, R"({"ok":true})") << c.abort;
        EXPECT_EQ(log.with("[git] " + c.start + " --abort failed, attempting reset fallback: ").size(), 1u) << c.abort;
        EXPECT_EQ(read("a.txt"), "main\n") << c.abort;
        EXPECT_FALSE(exists(c.state_file)) << c.abort;
        fs::remove_all(repo_ / ".git" / "sequencer");
    }
}

TEST_F(Operations, ResetMovesTheBranchInTheModeAsked) {
    const std::string tip = hash("HEAD");
    struct Case {
        std::string mode;
        std::string staged;  // what `diff --cached --name-only` shows afterwards
        std::string a_txt;
    };
    const std::vector<Case> cases{
        {"soft", "a.txt\n", "main\n"}, {"Soft", "", "main\n"},     {"", "", "main\n"},
        {"keep", "", "main\n"},        {"hard", "", "one\ntwo\n"},
    };
    for (const Case& c : cases) {
        run({"reset", "-q", "--hard", tip});
        EXPECT_EQ(post("reset", R"({"hash":"HEAD~1","mode":")" + c.mode + R"("})").body, R"({"success":true})")
            << c.mode;
        EXPECT_EQ(hash("HEAD"), hash(tip + "~1")) << c.mode;
        EXPECT_EQ(run({"diff", "--cached", "--name-only"}), c.staged) << c.mode;
        EXPECT_EQ(read("a.txt"), c.a_txt) << c.mode;
    }
    const Json unknown = json_of(post("reset", R"({"hash":"nope","mode":"hard"})"), 400);
    EXPECT_EQ(unknown["error"].get<std::string>().rfind("git command failed (exit 128): ", 0), 0u) << unknown.dump();
    EXPECT_EQ(post("reset", R"({"hash":"HEAD"})").status, 422u) << "mode is required";
}

}  // namespace
}  // namespace kestrova::test
