/*
 * Runs single refreshes against temporary repositories and checks which events come out, in what
 * order and with what data. The two parsers for the last commit and for the ahead and behind
 * counts are tested on plain text first. After that the fixture's refresh helper calls run_refresh
 * directly, while the last test goes through dispatch_refresh, which also follows a submodule's
 * refresh with one of its repository.
 */
#include "git/watch/refresh.hpp"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "git/watch/refresh_slots.hpp"
#include "support/git_repo.hpp"
#include "support/io_threads.hpp"

namespace kestrova::git_watcher {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using kestrova::test::commit_file;
using kestrova::test::git;
using kestrova::test::write_file;

TEST(LastCommitOutput, LinesAndDecorations) {
    // The first five lines are hash, short hash, subject, author and date; decorations follow up
    // to the `---` line, and the rest is ignored.
    auto entry = parse_last_commit(
        "abc123\nabc\nSubject line\nAna\n2024-01-02T03:04:05+01:00\n"
        "HEAD -> main, origin/main, tag: 1.0\n---\nignored\n");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(*entry, (git::CommitEntry{"abc123",
                                        "abc",
                                        "Subject line",
                                        "Ana",
                                        "2024-01-02T03:04:05+01:00",
                                        {"HEAD -> main", "origin/main", "tag: 1.0"}}));
    // An empty decoration line gives no refs, not one empty ref.
    EXPECT_EQ(parse_last_commit("abc\nab\ns\na\nd\n\n---\n")->refs, std::vector<std::string>{});
    // Missing trailing lines become empty fields, but without a hash on the first line there is no
    // commit, as the next two cases show.
    EXPECT_EQ(parse_last_commit("abc\r\nab"), (git::CommitEntry{"abc", "ab", "", "", "", {}}));
    EXPECT_EQ(parse_last_commit(""), std::nullopt);
    EXPECT_EQ(parse_last_commit("\nab\n"), std::nullopt);
}

TEST(AheadBehindOutput, TwoTabSeparatedCounts) {
    struct Case {
        std::string output;
        std::optional<std::uint32_t> ahead, behind;
    };
    // Each half is read on its own, so a bad or overflowing number unsets just that side. Output
    // without exactly two tab-separated parts leaves the entry at its starting 0 and 0.
    const std::vector<Case> cases = {
        {"2\t1\n", 2, 1},  {"+3\t0", 3, 0}, {"x\t4", std::nullopt, 4},
        {"2 1", 0, 0},  // not two tab-separated tokens: unchanged
        {"1\t2\t3", 0, 0}, {"", 0, 0},      {"99999999999\t1", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        git::BranchEntry entry{"main", false, true, std::nullopt, "origin/main", 0, 0};
        apply_ahead_behind(entry, c.output);
        EXPECT_EQ(entry.ahead, c.ahead) << c.output;
        EXPECT_EQ(entry.behind, c.behind) << c.output;
    }
}

// Runs one refresh and answers the wire form of what it published.
class Refresh : public ::testing::Test {
protected:
    // Each call has a new channel, subscribed before the run so that no event is missed. Waiting
    // for the future lets the loop afterwards drain the queue without blocking. A caller may give
    // the project as text of its own; otherwise it is dir.
    std::vector<Json> refresh(const fs::path& dir, RefreshKind kind, RefreshTarget target = std::nullopt,
                              std::string project = {}) {
        EventSender tx(event_channel_capacity);
        auto rx = tx.subscribe();
        if (project.empty()) project = dir.string();
        kestrova::test::spawn_future(boost::asio::make_strand(io.executor()), [&] {
            return run_refresh(project, target, kind, tx);
        }).get();
        std::vector<Json> events;
        while (auto event = rx.try_recv()) events.push_back(to_json(**event));
        return events;
    }
    static std::vector<std::string> types(const std::vector<Json>& events) {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e["type"]);
        return out;
    }

    kestrova::test::TempDir tmp;
    kestrova::test::IoThreads io{2};
};

TEST_F(Refresh, FullRefreshOfAnEmptyRepositoryAndOfAPlainFolder) {
    const fs::path empty = kestrova::test::init_repo(tmp.path() / "empty");
    auto events = refresh(empty, RefreshKind::full);
    // Without commits the status still comes, the branch list is empty and the last commit is
    // null.
    ASSERT_EQ(types(events), (std::vector<std::string>{"status", "branches", "last_commit"}));
    EXPECT_EQ(events[0]["data"]["isRepo"], true);
    EXPECT_EQ(events[1]["data"], Json::array());
    EXPECT_EQ(events[2], Json::parse(R"({"type":"last_commit","data":null})"));

    fs::create_directories(tmp.path() / "plain");
    // Outside a repository no status or branches are sent, just the null commit.
    events = refresh(tmp.path() / "plain", RefreshKind::full);
    EXPECT_EQ(events, (std::vector<Json>{Json::parse(R"({"type":"last_commit","data":null})")}));
}

TEST_F(Refresh, StatusCarriesWorkTreeCountsStateAndNoHookFlag) {
    const fs::path repo = kestrova::test::init_repo(tmp.path() / "repo");
    commit_file(repo, "f.txt", "1\n2\n3\n");
    write_file(repo / ".git/hooks/pre-commit", "#!/bin/sh\n");
    write_file(repo / "f.txt", "1\n2\n3\n4\n");
    git(repo, {"add", "f.txt"});
    write_file(repo / "f.txt", "1\n");  // staged +1, then the work tree drops three lines
    write_file(repo / "new.txt", "x\ny\n");
    auto events = refresh(repo, RefreshKind::status);
    ASSERT_EQ(types(events), std::vector<std::string>{"status"});
    const Json& status = events[0]["data"];
    EXPECT_EQ(status["branch"], "main");
    // The index holds four lines and the file one, so the work tree diff gives 0 added and 3
    // deleted, replacing the staged 1 and 0.
    EXPECT_EQ(status["staged"][0]["additions"], 0);
    EXPECT_EQ(status["staged"][0]["deletions"], 3) << "the work tree's counts win in both lists";
    EXPECT_EQ(status["unstaged"][0]["deletions"], 3);
    EXPECT_EQ(status["untracked"][0]["path"], "new.txt");
    EXPECT_EQ(status["untracked"][0]["additions"], 2);
    // A refresh reports false even though a hook file was written above.
    EXPECT_EQ(status["hooksDetected"], false);
}

TEST_F(Refresh, ARepositorysOwnConfigRunsNoCommand) {
    const fs::path repo = kestrova::test::init_repo(tmp.path() / "repo");
    // Enough changed files for the work-tree counts to run as two diffs.
    const int binaries = 70;
    for (int i = 0; i < binaries; ++i) write_file(repo / ("f" + std::to_string(i) + ".bin"), "raw\n");
    write_file(repo / "a.txt", "a\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "files"});
    kestrova::test::sign_head(repo);
    // A command named in the repository's config leaves this file behind if it runs. The setup's
    // git commands all come before the config names any, so a marker could only stem from a
    // refresh.
    const fs::path marker = tmp.path() / "ran";
    kestrova::test::name_commands_in_config(repo, marker);
    for (int i = 0; i < binaries; ++i) write_file(repo / ("f" + std::to_string(i) + ".bin"), "RAW\n");
    write_file(repo / "a.txt", "a\nb\n");

    // A full refresh diffs the whole work tree; a status refresh its changed entries.
    auto events = refresh(repo, RefreshKind::full);
    ASSERT_EQ(types(events), (std::vector<std::string>{"status", "branches", "last_commit"}));
    // All 70 binaries and a.txt are listed, which shows the diffs had real work to do before the
    // marker is checked.
    EXPECT_EQ(events[0]["data"]["unstaged"].size(), std::size_t(binaries) + 1);
    events = refresh(repo, RefreshKind::status);
    ASSERT_EQ(types(events), std::vector<std::string>{"status"});
    EXPECT_EQ(events[0]["data"]["unstaged"].size(), std::size_t(binaries) + 1);
    EXPECT_FALSE(fs::exists(marker)) << kestrova::test::read_file(marker);
}

TEST_F(Refresh, BranchesWithUpstreamCountsAndLastCommitDecorations) {
    const fs::path origin = kestrova::test::init_repo(tmp.path() / "origin");
    commit_file(origin, "a.txt", "a\n");
    git(tmp.path(), {"clone", "-q", origin.string(), "clone"});
    const fs::path repo = tmp.path() / "clone";
    git(repo, {"checkout", "-q", "-b", "feature"});
    commit_file(repo, "f1.txt", "1\n");
    commit_file(repo, "f2.txt", "2\n");
    // Sets the upstream of the branch checked out, feature, to the local main. main then gets one
    // commit that feature lacks, against two the other way: ahead 2, behind 1.
    git(repo, {"branch", "-q", "--set-upstream-to=main"});
    git(repo, {"checkout", "-q", "main"});
    commit_file(repo, "m.txt", "m\n");
    git(repo, {"checkout", "-q", "feature"});
    git(repo, {"branch", "-q", "gone"});
    // gone tracks a branch that does not exist; the refresh must still publish its full set of
    // events.
    git(repo, {"config", "branch.gone.remote", "."});
    git(repo, {"config", "branch.gone.merge", "refs/heads/deleted"});
    git(repo, {"tag", "1.0"});

    auto events = refresh(repo, RefreshKind::full);
    ASSERT_EQ(types(events), (std::vector<std::string>{"status", "branches", "last_commit"}));
    std::map<std::string, Json> by_name;
    for (const auto& b : events[1]["data"]) by_name[b["name"]] = b;
    EXPECT_EQ(by_name["feature"]["upstream"], "main");
    EXPECT_EQ(by_name["feature"]["ahead"], 2);
    EXPECT_EQ(by_name["feature"]["behind"], 1);
    EXPECT_EQ(by_name["feature"]["isCurrent"], true);
    EXPECT_FALSE(by_name["origin/main"].contains("ahead")) << "remote branches get no counts";
    EXPECT_EQ(by_name["origin/main"]["isRemote"], true);
    const Json& last = events[2]["data"];
    EXPECT_EQ(last["message"], "change");
    // gone was branched from the tip of feature, so it decorates the same commit.
    EXPECT_EQ(last["refs"], Json::parse(R"(["HEAD -> feature", "tag: 1.0", "gone"])"));
    // The short hash's length depends on the repository, so it is checked as a prefix of the full
    // one.
    EXPECT_EQ(std::string(last["hash"]).substr(0, std::string(last["shortHash"]).size()), last["shortHash"]);

    // Only the branch list for a refs change.
    EXPECT_EQ(types(refresh(repo, RefreshKind::refs)), std::vector<std::string>{"branches"});
}

TEST_F(Refresh, SubmoduleTargets) {
    const fs::path lib = kestrova::test::init_repo(tmp.path() / "lib");
    commit_file(lib, "lib.txt", "lib\n");
    const fs::path repo = kestrova::test::init_repo(tmp.path() / "repo");
    commit_file(repo, "a.txt", "a\n");
    // Git blocks the file transport for submodules by default; this allows it for one command.
    git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "libs/a"});
    write_file(repo / "libs/a/lib.txt", "changed\n");

    auto events = refresh(repo, RefreshKind::status, "libs/a");
    ASSERT_EQ(types(events), std::vector<std::string>{"submodule_status"});
    EXPECT_EQ(events[0]["data"]["path"], "libs/a");
    // Paths in a submodule's status are relative to the submodule, not to the repository.
    EXPECT_EQ(events[0]["data"]["status"]["unstaged"][0]["path"], "lib.txt");
    EXPECT_FALSE(events[0]["data"]["status"]["unstaged"][0].contains("additions")) << "no counts for submodules";
    // A refs change in a submodule publishes nothing by itself.
    EXPECT_TRUE(refresh(repo, RefreshKind::refs, "libs/a").empty());
}

TEST_F(Refresh, DispatchFollowsASubmoduleWithItsRepositorysStatus) {
    const fs::path lib = kestrova::test::init_repo(tmp.path() / "lib");
    commit_file(lib, "lib.txt", "lib\n");
    const fs::path repo = kestrova::test::init_repo(tmp.path() / "repo");
    commit_file(repo, "a.txt", "a\n");
    git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "libs/a"});

    EventSender tx(event_channel_capacity);
    auto rx = tx.subscribe();
    RefreshContext context{repo.string(), tx, std::make_shared<RefreshSlots>()};
    kestrova::test::spawn_future(boost::asio::make_strand(io.executor()), [&] {
        // run_refresh sends nothing for this target and kind, so the one status seen is the
        // repository's own, run as the follow-up.
        return dispatch_refresh(context, "libs/a", RefreshKind::refs);
    }).get();
    std::vector<std::string> seen;
    while (auto event = rx.try_recv()) seen.push_back(to_json(**event)["type"]);
    EXPECT_EQ(seen, std::vector<std::string>{"status"});
}

}  // namespace
}  // namespace kestrova::git_watcher
