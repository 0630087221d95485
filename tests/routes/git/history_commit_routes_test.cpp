/*
 * Exercises the log, commit detail, commit files and submodule routes against real repositories
 * with fixed commit dates. Most tests build a short history, ask a route about it and compare
 * hashes with what git reports. Two of them replace the context's project lookup to point the
 * running server at another folder. The submodule test is one long sequence in which each step
 * relies on the state left by the one before.
 */
#include "history_fixture.hpp"

namespace kestrova::routes::git::test {
namespace {

namespace fs = std::filesystem;
using kestrova::test::git;

TEST_F(HistoryRoutes, TheLogListsRecentCommitsWithTheirReferences) {
    commit_at(repo_, 0, "a.txt", "a\n", "first");
    commit_at(repo_, 1, "b.txt", "b\n", "second");
    git(repo_, {"tag", "release-2"});
    const Json log = get_json("/api/projects/p1/git/log?limit=1");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["hash"], head(repo_));
    EXPECT_EQ(log[0]["message"], "second");
    EXPECT_EQ(log[0]["author"], "Test");
    // Minute 1 in commit_at becomes 10:01, which is what makes an exact date possible here.
    EXPECT_EQ(log[0]["date"], "2024-01-01T10:01:00+00:00");
    EXPECT_EQ(log[0]["refs"], Json({"HEAD -> main", "tag: release-2"}));
    EXPECT_EQ(get_json("/api/projects/p1/git/log").size(), 2u);
    EXPECT_EQ(get("/api/projects/p1/git/log?limit=0").body, "[]");

    EXPECT_EQ(get("/api/projects/p1/git/log?limit=abc").status, 400u);
    EXPECT_EQ(get("/api/projects/p1/git/log?submodule=..").body, R"({"error":"Invalid submodule path"})");
    // The folder sits beside the repository, not inside it, because git searches parent folders
    // and would find the repository from within.
    fs::create_directories(tmp_ / "plain");
    // The server is already running and picks up the new lookup on the next request. The captures
    // of a coroutine lambda live in the closure and not in the coroutine, so the closure must stay
    // in place while a request runs.
    ctx_->project_dir = [this](std::string) -> Task<std::expected<std::string, http::Response>> {
        co_return (tmp_ / "plain").string();
    };
    auto not_repo = get("/api/projects/p1/git/log");
    EXPECT_EQ(not_repo.status, 400u);
    EXPECT_NE(not_repo.body.find("not a git repository"), std::string::npos) << not_repo.body;
}

TEST_F(HistoryRoutes, CommitDetailAndFilesIncludeTheFirstCommit) {
    commit_at(repo_, 0, "a.txt", "one\ntwo\n", "root");
    const std::string root = head(repo_);
    kestrova::test::write_file(repo_ / "b.txt", "b\n");
    git(repo_, {"mv", "a.txt", "moved.txt"});
    git(repo_, {"add", "b.txt"});
    // The subject is the first line; the body is the rest without the blank lines around it.
    git_at(repo_, 1, {"commit", "-q", "-m", "rename\n\nThe body.\n\n\n"});
    const std::string second = head(repo_);

    const Json first = get_json("/api/projects/p1/git/commit-detail?hash=" + root);
    EXPECT_EQ(first["parents"], Json::array());
    EXPECT_EQ(first["body"], "");
    EXPECT_EQ(first["stats"], Json({{"additions", 2}, {"deletions", 0}, {"filesChanged", 1}}));
    EXPECT_EQ(get_json("/api/projects/p1/git/commit-files?hash=" + root),
              Json::parse(R"([{"path":"a.txt","status":"A"}])"));

    // An abbreviated hash is accepted, and the answer carries the full one.
    const Json detail = get_json("/api/projects/p1/git/commit-detail?hash=" + second.substr(0, 8));
    EXPECT_EQ(detail["hash"], second);
    EXPECT_EQ(detail["subject"], "rename");
    EXPECT_EQ(detail["body"], "The body.");
    EXPECT_EQ(detail["parents"], Json({root}));
    // The rename counts as one file, and b.txt is the other.
    EXPECT_EQ(detail["stats"]["filesChanged"], 2);
    EXPECT_EQ(get_json("/api/projects/p1/git/commit-files?hash=" + second),
              Json::parse(R"([{"path":"b.txt","status":"A"},{"path":"moved.txt","status":"R","oldPath":"a.txt"}])"));

    struct Case {
        std::string query;
        unsigned status;
        std::string error_start;
    };
    // Malformed hashes get 404, including "-1", which git could take for an option. The submodule
    // is checked before the hash, so the fourth case reports the missing .gitmodules. Forty times
    // "a" is well formed but names no commit, so git itself runs and fails with 128.
    const std::vector<Case> cases{
        {"hash=xyz", 404, R"({"error":"Invalid commit hash"})"},
        {"hash=-1", 404, R"({"error":"Invalid commit hash"})"},
        {"hash=", 404, R"({"error":"Invalid commit hash"})"},
        {"hash=xyz&submodule=nope", 400, R"({"error":"No .gitmodules file found"})"},
        {"hash=" + std::string(40, 'a'), 500, R"({"error":"git command failed (exit 128): )"},
    };
    for (const auto& c : cases)
        for (std::string route : {"commit-detail", "commit-files"}) {
            auto res = get("/api/projects/p1/git/" + route + "?" + c.query);
            EXPECT_EQ(res.status, c.status) << route << " " << c.query << ": " << res.body;
            EXPECT_TRUE(res.body.starts_with(c.error_start)) << route << " " << c.query << ": " << res.body;
        }
    EXPECT_EQ(get("/api/projects/p1/git/commit-detail").status, 400u) << "hash is required";
}

TEST_F(HistoryRoutes, SubmodulesAreUpdatedDiffedAndDeinitialised) {
    commit_at(repo_, 0, "a.txt", "a\n", "root");
    const fs::path lib = kestrova::test::init_repo(tmp_ / "lib");
    commit_at(lib, 1, "lib.txt", "1\n", "lib one");
    // Git by default refuses to clone submodules over the local file transport, so this one
    // command allows it.
    git(repo_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "libs/a"});
    const Json added = get_json("/api/projects/p1/git/submodule-diff?path=libs/a");
    EXPECT_TRUE(added["oldHash"].is_null()) << "not committed yet";
    EXPECT_EQ(added["newHash"], head(lib));
    git_at(repo_, 2, {"commit", "-q", "-m", "add lib"});
    const std::string recorded = head(lib);

    // This commit moves only the submodule's own HEAD. The outer index still records "lib one",
    // and that gap is what the unstaged diff reports.
    commit_at(repo_ / "libs/a", 3, "lib.txt", "2\n", "lib two");
    const std::string moved = head(repo_ / "libs/a");
    const Json diff = get_json("/api/projects/p1/git/submodule-diff?path=libs/a");
    EXPECT_EQ(diff, Json({{"oldHash", recorded}, {"newHash", moved}}));
    // Staging puts the new hash into the index, where the staged diff finds it.
    git(repo_, {"add", "libs/a"});
    EXPECT_EQ(get_json("/api/projects/p1/git/submodule-diff?path=libs/a&staged=true")["newHash"], moved);
    // A path that is no submodule is not refused; a hash of 40 digits comes back.
    EXPECT_EQ(
        get_json("/api/projects/p1/git/submodule-diff?path=a.txt&staged=true")["oldHash"].get<std::string>().size(),
        40u);
    // The index goes back to "lib one". Otherwise the update below would check out the newer
    // commit and the comparison with the recorded hash would fail.
    git(repo_, {"reset", "-q", "libs/a"});
    EXPECT_EQ(get("/api/projects/p1/git/submodule-diff?path=../x").body, R"({"error":"Path is outside project root"})");
    EXPECT_EQ(get("/api/projects/p1/git/submodule-diff?path=libs/a&staged=1").status, 400u);

    // The submodule's own history is reached through the query of the history routes.
    EXPECT_EQ(get_json("/api/projects/p1/git/log?submodule=libs/a")[0]["message"], "lib two");

    EXPECT_EQ(post("/api/projects/p1/git/submodule-update", R"({"paths":["libs/a"]})").body, R"({"success":true})");
    EXPECT_EQ(head(repo_ / "libs/a"), recorded);
    // With "all" set the listed paths have no effect, so even a bogus option does no harm.
    EXPECT_EQ(post("/api/projects/p1/git/submodule-sync", R"({"all":true,"paths":["--bogus"]})").body,
              R"({"success":true})");
    EXPECT_EQ(post("/api/projects/p1/git/submodule-init", "{}").body, R"({"success":true})");

    // The project is unknown, yet the empty list is what gets reported, so the list is checked
    // before the project.
    auto empty = post("/api/projects/nope/git/submodule-deinit", R"({"paths":[]})");
    EXPECT_EQ(empty.status, 400u);
    EXPECT_EQ(empty.body, R"({"error":"At least one submodule path is required"})");
    // Null is not an empty list: the body does not fit the expected shape and gets 422.
    EXPECT_EQ(post("/api/projects/p1/git/submodule-deinit", R"({"paths":null})").status, 422u);
    // If this were passed on as an option, the submodule could be emptied; the file check below
    // shows that it was not.
    auto refused = post("/api/projects/p1/git/submodule-deinit", R"({"paths":["--force"]})");
    EXPECT_EQ(refused.status, 400u) << "a path that looks like an option stays a path";
    EXPECT_TRUE(fs::exists(repo_ / "libs/a/lib.txt"));
    EXPECT_EQ(post("/api/projects/p1/git/submodule-deinit", R"({"paths":["libs/a"],"force":true})").body,
              R"({"success":true})");
    EXPECT_FALSE(fs::exists(repo_ / "libs/a/lib.txt"));
}

}  // namespace
}  // namespace kestrova::routes::git::test

namespace kestrova::routes::git::test {
namespace {

// A first commit has no parent, so its changes have to be measured against an empty tree. Git's
// empty tree has a different id in a SHA-256 repository than in a SHA-1 one, so an answer built on
// the SHA-1 id would fail here.
TEST_F(HistoryRoutes, AFirstCommitOfASha256RepositoryHasItsStatsAndFiles) {
    const std::filesystem::path repo = tmp_ / "sha256";
    // Git runs in the parent folder because the repository's own folder does not exist yet.
    kestrova::test::git(tmp_.path(), {"init", "-q", "--object-format=sha256", "-b", "main", repo.string()});
    commit_at(repo, 0, "a.txt", "one\ntwo\nthree\n", "root");
    ctx_->project_dir = [repo](std::string) -> Task<std::expected<std::string, http::Response>> {
        co_return repo.string();
    };
    const std::string root = head(repo);
    // Sixty-four digits prove that the repository really uses SHA-256; with 40 the rest would test
    // nothing new.
    ASSERT_EQ(root.size(), 64u);
    EXPECT_EQ(get_json("/api/projects/p1/git/commit-detail?hash=" + root)["stats"],
              Json({{"additions", 3}, {"deletions", 0}, {"filesChanged", 1}}));
    EXPECT_EQ(get_json("/api/projects/p1/git/commit-files?hash=" + root),
              Json::parse(R"([{"path":"a.txt","status":"A"}])"));
}

}  // namespace
}  // namespace kestrova::routes::git::test
