// Rebase routes on real repositories: plain and autosquash rebases, stops on
// conflicts with continue, skip and abort, and the todo list's commits.
#include <filesystem>

#include "git_route_fixture.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// "topic" has two commits over the fixture's; "main" one that clashes with
// the second of them.
class Rebase : public GitRouteTest {
protected:
    // The constructor leaves "topic" checked out, so the routes rebase topic. Both "topic a" and
    // "main a" rewrite a.txt from the same parent, which makes a rebase onto main stop there,
    // while "add t" touches only t.txt and applies cleanly. main~1 is the point where the branches
    // part, so a rebase onto it meets no conflict.
    Rebase() {
        run({"checkout", "-q", "-b", "topic"});
        commit_file(repo_, "t.txt", "t\n", "add t");
        commit_file(repo_, "a.txt", "topic\n", "topic a");
        run({"checkout", "-q", "main"});
        commit_file(repo_, "a.txt", "main\n", "main a");
        run({"checkout", "-q", "topic"});
    }
    std::string subjects(const std::string& range) { return run({"log", "--format=%s", range}); }
    // Git keeps the state of a stopped rebase in one of these two folders, depending on its
    // backend, so both are looked for.
    bool rebasing() {
        return fs::exists(repo_ / ".git" / "rebase-merge") || fs::exists(repo_ / ".git" / "rebase-apply");
    }
};

// The same conflict is met three times and left in a different way each time: aborted, resolved
// and continued, then skipped. Each pass has to leave topic as the next one expects it, or the
// later rebases would not stop again.
TEST_F(Rebase, AStopOnConflictsIsContinuedSkippedOrAborted) {
    EXPECT_EQ(post("rebase", R"({"branch":"main"})").body, R"({"success":false,"conflicts":["a.txt"]})");
    EXPECT_TRUE(rebasing());
    EXPECT_EQ(post("continue-rebase").body, R"({"success":false,"conflicts":["a.txt"]})") << "still unresolved";
    EXPECT_EQ(post("abort-rebase").body, R"({"ok":true})");
    EXPECT_FALSE(rebasing());
    // git log prints the newest commit first, so these are topic's two commits, both back after
    // the abort.
    EXPECT_EQ(subjects("main..HEAD"), "topic a\nadd t\n");

    EXPECT_EQ(post("rebase", R"({"branch":"main"})").body, R"({"success":false,"conflicts":["a.txt"]})");
    // Writing the text is not enough: git takes a conflict as resolved once the file is added to
    // the index, which is why the earlier continue-rebase still answered a conflict.
    write("a.txt", "resolved\n");
    run({"add", "a.txt"});
    EXPECT_EQ(post("continue-rebase").body, R"({"success":true,"conflicts":[]})");
    EXPECT_EQ(subjects("main..HEAD"), "topic a\nadd t\n");
    EXPECT_EQ(read("a.txt"), "resolved\n");

    // Git saved topic's tip in ORIG_HEAD when the rebase began. Resetting to it brings back the
    // commits from before the rebase, so that the next one clashes again.
    run({"reset", "-q", "--hard", "ORIG_HEAD"});
    EXPECT_EQ(post("rebase", R"({"branch":"main"})").body, R"({"success":false,"conflicts":["a.txt"]})");
    EXPECT_EQ(post("skip-rebase").body, R"({"success":true,"conflicts":[]})");
    // Skipping leaves out the commit that clashed, "topic a", and only "add t" remains on top of
    // main.
    EXPECT_EQ(subjects("main..HEAD"), "add t\n");

    // With no rebase under way git itself fails with code 128. Only the start of the message is
    // compared, because git's own wording follows it.
    const Json idle = json_of(post("continue-rebase"), 400);
    EXPECT_EQ(idle["error"].get<std::string>().rfind("git command failed (exit 128): ", 0), 0u) << idle.dump();
}

TEST_F(Rebase, RefsThatLookLikeOptionsAreRefusedAndGitsRefusalsAnswered) {
    // The first body has two bad refs and the answer names the branch, so branch is checked before
    // onto.
    const std::vector<std::pair<std::string, std::string>> refused{
        {R"({"branch":"-i","onto":"-x"})", "Invalid branch ref"},
        {R"({"branch":"main","onto":"--exec=touch x"})", "Invalid onto ref"},
    };
    for (const auto& [body, error] : refused) EXPECT_EQ(json_of(post("rebase", body), 400)["error"], error) << body;
    // Nulls count as fields left out. The 200 covers a rebase that has stopped on a.txt, since
    // conflicts are not an HTTP error, and it must be aborted by hand before the next case.
    EXPECT_EQ(post("rebase", R"({"branch":"main","onto":null,"autosquash":null})").status, 200u);
    run({"rebase", "--abort"});
    // An uncommitted edit to a tracked file makes git refuse before it starts. The route answers
    // 400 with git's message, and no rebase state is left behind.
    write("a.txt", "dirty\n");
    const Json dirty = json_of(post("rebase", R"({"branch":"main"})"), 400);
    EXPECT_NE(dirty["error"].get<std::string>().find("unstaged changes"), std::string::npos) << dirty.dump();
    EXPECT_FALSE(rebasing());
}

TEST_F(Rebase, AutosquashFoldsFixupCommitsWithoutAnEditor) {
    // The subject "fixup! add t" ties this commit to "add t". Autosquash moves it up behind that
    // commit and folds it in, so three commits become two and t.txt already has the fixed text in
    // HEAD~1.
    commit_file(repo_, "t.txt", "t fixed\n", "fixup! add t");
    EXPECT_EQ(post("rebase", R"({"branch":"main~1","autosquash":true})").body, R"({"success":true,"conflicts":[]})");
    EXPECT_EQ(subjects("main~1..HEAD"), "topic a\nadd t\n");
    EXPECT_EQ(run({"show", "HEAD~1:t.txt"}), "t fixed\n");
}

TEST_F(Rebase, InteractiveRebaseRunsTheTodoListAsSent) {
    // rev-parse ends its output with a newline; the first 40 characters are the hash alone.
    const std::string base = run({"rev-parse", "main~1"}).substr(0, 40);
    const std::string add_t = run({"rev-parse", "HEAD~1"}).substr(0, 40);
    const std::string topic_a = run({"rev-parse", "HEAD"}).substr(0, 40);
    // The list reverses the history, with "topic a" first and "add t" dropped. The two commits
    // touch different files, so "topic a" applies without the other, and t.txt is gone at the end.
    const std::string body = R"({"upstream":")" + base + R"(","entries":[{"hash":")" + topic_a +
                             R"(","action":"pick"},{"hash":")" + add_t + R"(","action":"drop"}]})";
    EXPECT_EQ(post("interactive-rebase", body).body, R"({"success":true,"conflicts":[]})");
    EXPECT_EQ(subjects(base + "..HEAD"), "topic a\n");
    EXPECT_FALSE(fs::exists(repo_ / "t.txt"));

    // Action names are case-sensitive, and an unknown one gives 422, whereas a malformed ref or
    // hash gives 400.
    EXPECT_EQ(post("interactive-rebase", R"({"upstream":"x","entries":[{"hash":"ab","action":"Pick"}]})").status, 422u);
    EXPECT_EQ(json_of(post("interactive-rebase", R"({"upstream":"--root","entries":[]})"), 400)["error"],
              "Invalid upstream ref");
    EXPECT_EQ(json_of(post("interactive-rebase", R"({"upstream":"x","entries":[{"hash":"x y","action":"pick"}]})"),
                      400)["error"],
              "Invalid commit hash");
}

TEST_F(Rebase, EntriesListTheRangeOldestFirst) {
    // The range main~1..HEAD holds "add t" and then "topic a", so the second entry is HEAD.
    const Json entries = json_of(get("rebase-entries?upstream=main~1"));
    ASSERT_EQ(entries.size(), 2u) << entries.dump();
    EXPECT_EQ(entries[0]["subject"], "add t");
    EXPECT_EQ(entries[1]["hash"], run({"rev-parse", "HEAD"}).substr(0, 40));
    EXPECT_EQ(entries[1]["authorName"], "Test");
    EXPECT_EQ(entries[1]["authorDate"], run({"log", "-1", "--format=%aI"}).substr(0, 25));
    EXPECT_EQ(get("rebase-entries?upstream=HEAD").body, "[]");
    // "nope" is well formed but names no commit, so the message repeats it. "--all" is refused for
    // its form, with the shorter message.
    EXPECT_EQ(json_of(get("rebase-entries?upstream=nope"), 400)["error"], "Invalid upstream ref: nope");
    EXPECT_EQ(json_of(get("rebase-entries?upstream=--all"), 400)["error"], "Invalid upstream ref");
    EXPECT_EQ(get("rebase-entries").status, 400u);
}

}  // namespace
}  // namespace kestrova::test
