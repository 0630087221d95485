// Branch and tag routes on real repositories with a bare remote, answers
// checked against what git itself says afterwards.
#include <filesystem>

#include "git_route_fixture.hpp"
#include "support/scoped_env.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// "main" pushed to the bare "origin" and tracking it, one local commit ahead
// and one behind it; "topic" without upstream.
class Branches : public GitRouteTest {
protected:
    // The order creates the split: a commit is pushed, dropped locally by the reset, and replaced
    // by a different local one, which leaves main one ahead and one behind. set-head adds the
    // origin/HEAD entry that the listing must leave out. "topic" comes last and so starts at the
    // local commit.
    Branches() {
        remote_ = tmp_.path() / "origin.git";
        git(tmp_.path(), {"init", "-q", "--bare", "-b", "main", remote_.string()});
        run({"remote", "add", "origin", remote_.string()});
        run({"push", "-q", "-u", "origin", "main"});
        run({"remote", "set-head", "origin", "main"});
        commit_file(repo_, "remote.txt", "r\n", "remote side");
        run({"push", "-q", "origin", "main"});
        run({"reset", "-q", "--hard", "HEAD~1"});
        commit_file(repo_, "local.txt", "l\n", "local side");
        run({"branch", "topic"});
    }
    // Lets tests ask the remote repository itself what a push or a deletion did.
    fs::path remote_;
};

TEST_F(Branches, ListingShowsLocalAndRemoteBranchesWithTheirCounts) {
    const Json branches = json_of(get("branches"));
    std::map<std::string, Json> by_name;
    // Keyed by name, so the order of the listing is not tested.
    for (const Json& b : branches) by_name[b["name"]] = b;
    ASSERT_EQ(by_name.size(), 3u) << branches.dump() << ": origin/HEAD is never listed";
    const Json& main = by_name["main"];
    EXPECT_EQ(main["isCurrent"], true);
    EXPECT_EQ(main["upstream"], "origin/main");
    EXPECT_EQ(main["ahead"], 1);
    EXPECT_EQ(main["behind"], 1);
    // %ci gives 25 characters, as in "2030-01-01 00:00:00 +0000"; the cut removes the newline.
    EXPECT_EQ(main["lastCommitDate"], run({"log", "-1", "--format=%ci", "main"}).substr(0, 25));
    EXPECT_EQ(by_name["origin/main"]["isRemote"], true);
    // A remote branch has no counts at all, rather than zeros.
    EXPECT_FALSE(by_name["origin/main"].contains("ahead"));
    const Json& topic = by_name["topic"];
    EXPECT_EQ(topic["isCurrent"], false);
    EXPECT_FALSE(topic.contains("upstream") || topic.contains("ahead") || topic.contains("behind")) << topic.dump();

    // An upstream that no longer resolves keeps zero counts.
    run({"config", "branch.topic.remote", "origin"});
    // Written straight into the config because git refuses to set an upstream that does not exist.
    run({"config", "branch.topic.merge", "refs/heads/gone"});
    for (const Json& b : json_of(get("branches"))) {
        if (b["name"] == "topic") {
            // Comparing the text fixes the key order as well. The date varies from run to run and
            // is copied from the answer.
            EXPECT_EQ(b.dump(), R"({"name":"topic","isRemote":false,"isCurrent":false,"lastCommitDate":)" +
                                    b["lastCommitDate"].dump() + R"(,"upstream":"origin/gone","ahead":0,"behind":0})");
        }
    }
}

TEST_F(Branches, TagsComeNewestFirstAndOutsideARepositoryBothListsAreEmpty) {
    {
        // Annotated tags are dated by GIT_COMMITTER_DATE. v2 gets the later date but points at the
        // older commit, so the order has to follow the tags' own dates.
        ScopedEnv date("GIT_COMMITTER_DATE", "2030-01-01T00:00:00Z");
        run({"tag", "-a", "-m", "later", "v2", "HEAD~1"});
        date.set("GIT_COMMITTER_DATE", "2001-01-01T00:00:00Z");
        run({"tag", "-a", "-m", "earlier", "v1"});
    }
    EXPECT_EQ(json_of(get("tags")), Json::parse(R"(["v2","v1"])"));
    // Comes last, since the folder is no longer a repository afterwards.
    fs::rename(repo_ / ".git", tmp_.path() / "moved.git");
    EXPECT_EQ(get("branches").body, "[]");
    EXPECT_EQ(get("tags").body, "[]");
}

TEST_F(Branches, DeleteRefusesTheCurrentBranchAndNeedsForceForUnmergedWork) {
    EXPECT_EQ(json_of(post("delete-branch", R"({"branch":"main"})"), 400)["error"],
              "Cannot delete the currently checked-out branch");
    run({"checkout", "-q", "-b", "work"});
    commit_file(repo_, "w.txt", "w\n", "work");
    // "work" must not be the current branch, or the refusal would be the one tested above.
    run({"checkout", "-q", "main"});
    // Read before the deletion, after which the name no longer resolves.
    const std::string tip = run({"rev-parse", "work"}).substr(0, 40);
    // A null force counts as not forced.
    const Json refused = json_of(post("delete-branch", R"({"branch":"work","force":null})"), 400);
    EXPECT_NE(refused["error"].get<std::string>().find("not fully merged"), std::string::npos) << refused.dump();
    EXPECT_EQ(post("delete-branch", R"({"branch":"work","force":true})").body,
              R"({"ok":true,"lastCommitHash":")" + tip + R"("})");
    EXPECT_EQ(run({"branch", "--list", "work"}), "");
    EXPECT_EQ(json_of(post("delete-branch", R"({"branch":"-D"})"), 400)["error"],
              "Invalid branch: must not start with '-'");
}

TEST_F(Branches, RenameChecksTheNewNameAndCanDropTheUpstream) {
    // ".x." breaks two rules, and the one about the start is reported. "a\\tb" puts a backslash
    // and a t into the JSON, which the parser turns into a real tab.
    const std::vector<std::pair<std::string, std::string>> refused{
        {".x", "Branch name cannot start with '-' or '.'"},
        {".x.", "Branch name cannot start with '-' or '.'"},
        {"x.lock", "Branch name cannot end with '.', '/', or '.lock'"},
        {"a..b", "Branch name cannot contain '..'"},
        {"a b", "Branch name contains invalid characters"},
        {"a\\tb", "Branch name cannot contain control characters"},
        {"a@{b", "Branch name cannot contain '@{'"},
    };
    for (const auto& [name, rule] : refused)
        EXPECT_EQ(json_of(post("rename-branch", R"({"oldName":"topic","newName":")" + name + R"("})"), 400)["error"],
                  "Invalid branch name: " + rule)
            << name;
    EXPECT_EQ(post("rename-branch", R"({"oldName":"topic","newName":"feature/t","unsetUpstream":true})").body,
              R"({"ok":true})")
        << "a branch without upstream: the failed removal is ignored";
    EXPECT_EQ(post("rename-branch", R"({"oldName":"main","newName":"trunk","unsetUpstream":true})").body,
              R"({"ok":true})");
    // Each line is a name, a space and the upstream. Nothing after the space means that no
    // upstream is left.
    EXPECT_EQ(run({"branch", "--format=%(refname:short) %(upstream)"}), "feature/t \ntrunk \n");
    EXPECT_EQ(
        json_of(post("rename-branch", R"({"oldName":"nope","newName":"x"})"), 400)["error"].get<std::string>().rfind(
            "git command failed (exit 128)", 0),
        0u);
}

TEST_F(Branches, SetUpstreamPushesWhenTheUpstreamIsMissing) {
    // origin/main exists, so setting the upstream is enough.
    EXPECT_EQ(post("set-upstream", R"({"branch":"topic","upstream":"origin/main"})").body, R"({"ok":true})");
    EXPECT_EQ(run({"rev-parse", "--abbrev-ref", "topic@{upstream}"}), "origin/main\n");

    // "main2" neither exists nor has a slash, so it names no remote to push to.
    EXPECT_EQ(json_of(post("set-upstream", R"({"branch":"topic","upstream":"main2"})"), 400)["error"],
              "No remote specified for upstream setup");
    EXPECT_EQ(post("set-upstream", R"({"branch":"topic","upstream":"origin/team/topic"})").body, R"({"ok":true})");
    EXPECT_EQ(run({"rev-parse", "--abbrev-ref", "topic@{upstream}"}), "origin/topic\n")
        << "the push creates the remote branch under the local name";
    // Two leading spaces are how git lists a branch that is not checked out.
    EXPECT_EQ(git(remote_, {"branch", "--list", "topic"}), "  topic\n");

    EXPECT_EQ(post("delete-remote-branch", R"({"remote":"origin","branch":"topic"})").body, R"({"ok":true})");
    EXPECT_EQ(git(remote_, {"branch", "--list", "topic"}), "");
    // The same deletion again now fails, because the remote branch is gone.
    const Json gone = json_of(post("delete-remote-branch", R"({"remote":"origin","branch":"topic"})"), 400);
    EXPECT_EQ(gone["error"].get<std::string>().rfind("git command failed (exit 1): ", 0), 0u) << gone.dump();

    // Each body puts the leading dash into a different field: branch, upstream, then remote.
    for (const char* body : {R"({"branch":"-f","upstream":"origin/main"})", R"({"branch":"t","upstream":"--x"})",
                             R"({"branch":"t","upstream":"o/m","remote":"-r"})"})
        EXPECT_EQ(post("set-upstream", body).status, 400u) << body;
    EXPECT_EQ(post("delete-remote-branch", R"({"remote":"--upload-pack=x","branch":"b"})").status, 400u);
}

}  // namespace
}  // namespace kestrova::test
