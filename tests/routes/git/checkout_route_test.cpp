// Checkout routes: plain, creating, forced, and carrying local changes along.
#include <filesystem>
#include <fstream>

#include "git_route_fixture.hpp"
#include "support/log_capture.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// "other" changes a.txt; main has it as the fixture made it.
class Checkout : public GitRouteTest {
protected:
    Checkout() {
        run({"checkout", "-q", "-b", "other"});
        commit_file(repo_, "a.txt", "other\n", "other side");
        // Tests rely on starting from main, where a.txt differs from the version on "other".
        run({"checkout", "-q", "main"});
    }
    // Keeps git's newline, so comparisons need "main\n".
    std::string head() { return run({"rev-parse", "--abbrev-ref", "HEAD"}); }
    // One subject per line, such as "On main: older", and empty when nothing is stashed.
    std::string stashes() { return run({"stash", "list", "--format=%gs"}); }
};

TEST_F(Checkout, CreatingChecksTheNameAndThatTheBranchIsNew) {
    // The second and third bodies create nothing, so the name rules hold for a plain checkout too.
    const std::vector<std::pair<std::string, std::string>> refused{
        {R"({"branch":"a..b","create":true})", "Invalid branch name: Branch name cannot contain '..'"},
        {R"({"branch":"-b","create":false})", "Invalid branch name: Branch name cannot start with '-' or '.'"},
        {R"({"branch":"HEAD~1"})", "Invalid branch name: Branch name contains invalid characters"},
        {R"({"branch":"other","create":true})", "Branch 'other' already exists"},
        {R"({"branch":"x","create":true,"startPoint":"--orphan"})", "Invalid startPoint: must not start with '-'"},
    };
    for (const auto& [body, error] : refused) EXPECT_EQ(json_of(post("checkout", body), 400)["error"], error) << body;
    // None of the refused requests may have moved HEAD.
    EXPECT_EQ(head(), "main\n");

    EXPECT_EQ(post("checkout", R"({"branch":"feature/x","create":true,"startPoint":"other"})").body, R"({"ok":true})");
    EXPECT_EQ(head(), "feature/x\n");
    EXPECT_EQ(read("a.txt"), "other\n");
    // An empty startPoint means the current commit. HEAD is on feature/x, which was started from
    // "other", hence the equal hashes below.
    EXPECT_EQ(post("checkout", R"({"branch":"fresh","create":true,"startPoint":""})").body, R"({"ok":true})");
    EXPECT_EQ(run({"rev-parse", "fresh"}), run({"rev-parse", "other"}));
    // A null create makes this a plain checkout, and the startPoint has no effect.
    EXPECT_EQ(post("checkout", R"({"branch":"main","create":null,"startPoint":"other"})").body, R"({"ok":true})");
    EXPECT_EQ(head(), "main\n");
}

TEST_F(Checkout, LocalChangesBlockAPlainCheckoutButNotAForcedOne) {
    // a.txt differs between the two branches, so git will not switch over this edit.
    write("a.txt", "local\n");
    const Json blocked = json_of(post("checkout", R"({"branch":"other"})"), 400);
    EXPECT_NE(blocked["error"].get<std::string>().find("would be overwritten"), std::string::npos) << blocked.dump();
    EXPECT_EQ(json_of(post("force-checkout", R"({"branch":"-f"})"), 400)["error"],
              "Invalid branch: must not start with '-'");
    // A revision such as "other~0" is accepted here, unlike in the plain checkout, which refuses
    // "HEAD~1".
    EXPECT_EQ(post("force-checkout", R"({"branch":"other~0"})").body, R"({"ok":true})");
    EXPECT_EQ(read("a.txt"), "other\n");
    // An empty name passes the dash check and fails only in git itself.
    EXPECT_EQ(json_of(post("force-checkout", R"({"branch":""})"), 400)["error"].get<std::string>().rfind(
                  "git command failed", 0),
              0u);
}

TEST_F(Checkout, StashCheckoutCarriesChangesAcrossOrReportsTheClash) {
    // Starts at main's commit, so edits made on one of the two always apply on the other.
    run({"branch", "same"});
    write("a.txt", "older\n");
    // Bait: a pop without a preceding stash would apply this unrelated entry.
    run({"stash", "push", "-q", "-m", "older"});
    // A clean tree: nothing is stashed or popped, the older entry stays.
    EXPECT_EQ(post("stash-checkout", R"({"branch":"same"})").body, R"({"success":true,"stashConflict":false})");
    EXPECT_EQ(stashes(), "On main: older\n");
    // Cleared so that the checks below can expect an empty list.
    run({"stash", "drop", "-q"});

    // Changes that apply on the target come along; untracked files stay put.
    write("a.txt", "local\n");
    write("u.txt", "untracked\n");
    EXPECT_EQ(post("stash-checkout", R"({"branch":"main"})").body, R"({"success":true,"stashConflict":false})");
    EXPECT_EQ(head(), "main\n");
    EXPECT_EQ(read("a.txt"), "local\n");
    EXPECT_EQ(read("u.txt"), "untracked\n");
    EXPECT_EQ(stashes(), "");

    // A branch that does not exist: the changes go back where they were.
    EXPECT_EQ(json_of(post("stash-checkout", R"({"branch":"nope"})"), 400)["error"].get<std::string>().rfind(
                  "git command failed (exit 1): error: pathspec 'nope'", 0),
              0u);
    // The edit was stashed before the failed switch, so finding it here with no stash left shows
    // that it was popped back.
    EXPECT_EQ(read("a.txt"), "local\n");
    EXPECT_EQ(stashes(), "");
    EXPECT_EQ(json_of(post("stash-checkout", R"({"branch":"-q"})"), 400)["error"],
              "Invalid branch: must not start with '-'");

    // Changes that clash with the target: switched, the changes stay stashed.
    EXPECT_EQ(post("stash-checkout", R"({"branch":"other"})").body, R"({"success":true,"stashConflict":true})");
    // The switch itself stands; only the edit stays behind, in an entry that names the branch it
    // came from.
    EXPECT_EQ(head(), "other\n");
    EXPECT_EQ(stashes(), "On main: kestrova-smart-checkout\n");
}

TEST_F(Checkout, WhenTheSwitchFailsAndTheChangesCannotGoBackTheLogNamesTheStash) {
    // The hook runs after the switch and turns the checkout into a failure, so
    // the pop-back meets the other branch's a.txt.
    const fs::path hook = repo_ / ".git" / "hooks" / "post-checkout";
    fs::create_directories(hook.parent_path());
    // The temporary stream closes at the end of the statement, so the script is complete before
    // git runs it.
    std::ofstream(hook) << "#!/bin/sh\nexit 1\n";
    // Git skips a hook that is not executable.
    fs::permissions(hook, fs::perms::owner_all);
    write("a.txt", "precious\n");

    // Has to exist before the request in order to catch its log lines.
    LogCapture log;
    EXPECT_EQ(post("stash-checkout", R"({"branch":"other"})").status, 400u);
    EXPECT_EQ(stashes(), "On main: kestrova-smart-checkout\n");
    // The entry must hold the edit itself, not merely exist.
    EXPECT_NE(run({"stash", "show", "-p"}).find("+precious"), std::string::npos);
    const std::string stash = run({"rev-parse", "refs/stash"}).substr(0, 40);
    EXPECT_EQ(log.with(stash).size(), 1u) << "the log names the stash that holds the changes";
}

}  // namespace
}  // namespace kestrova::test
