/*
 * Checks the reading of a branch listing whose fields are separated by bars, first from
 * hand-written lines and then from the output of git itself. parse_branch_refs drops what is not a
 * usable branch; branch_entries_from_refs then turns the result into the entries that are written
 * as JSON.
 */
#include "git/branch_refs.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "support/git_repo.hpp"

namespace kestrova::git {
namespace {

using test::commit_file;
using test::git;

TEST(BranchRefs, ReadsLocalAndRemoteBranches) {
    // Five of the eleven lines survive. Left out are the HEAD pointer, the bare remote name, the
    // tag, a branch named HEAD, the line with four fields and the empty one. The date is the last
    // field and takes everything after the fourth bar, so it may contain bars itself; a leading
    // remotes/ is cut from the name.
    const auto refs = parse_branch_refs(
        "*|refs/heads/main|main|origin/main|2024-01-02 10:00:00 +0100\n"
        " |refs/heads/topic|topic||\r\n"
        " |refs/remotes/origin/HEAD|origin/HEAD||\n"
        " |refs/remotes/origin|origin||\n"
        " |refs/tags/v1|v1||\n"
        " |refs/remotes/origin/feature/x|origin/feature/x||2024-01-01\n"
        " |refs/remotes/origin/main|remotes/origin/main||\n"
        " |refs/heads/x|HEAD||\n"
        " |refs/heads/four|four|\n"
        " |refs/heads/pipe|pipe||date|with|pipes\n"
        "\n");
    ASSERT_EQ(refs.size(), 5u);
    EXPECT_EQ(refs[0],
              (BranchRef{"refs/heads/main", "main", "origin/main", 0, 0, "2024-01-02 10:00:00 +0100", true, false}));
    EXPECT_EQ(refs[1], (BranchRef{"refs/heads/topic", "topic", {}, 0, 0, {}, false, false}));
    EXPECT_EQ(refs[2].name, "origin/feature/x");
    EXPECT_TRUE(refs[2].is_remote);
    EXPECT_EQ(refs[3].name, "origin/main");
    EXPECT_EQ(refs[4].last_commit_date, "date|with|pipes");

    const auto entries = branch_entries_from_refs(refs);
    EXPECT_EQ(to_json(entries[0]).dump(),
              R"({"name":"main","isRemote":false,"isCurrent":true,"lastCommitDate":"2024-01-02 10:00:00 +0100",)"
              R"("upstream":"origin/main","ahead":0,"behind":0})");
    // topic has no upstream, so its zero ahead and behind counts are omitted too.
    EXPECT_EQ(to_json(entries[1]).dump(), R"({"name":"topic","isRemote":false,"isCurrent":false})");
}

TEST(BranchRefs, ReadsGitsOwnListing) {
    test::TempDir tmp;
    const auto remote = tmp.path() / "remote.git";
    git(tmp.path(), {"init", "-q", "--bare", "-b", "main", remote.string()});
    const auto repo = test::init_repo(tmp.path() / "repo");
    commit_file(repo, "a.txt", "a");
    git(repo, {"remote", "add", "origin", remote.string()});
    git(repo, {"push", "-q", "-u", "origin", "main"});
    git(repo, {"branch", "feature/ü"});
    git(repo, {"tag", "v1"});
    // Creates refs/remotes/origin/HEAD, which the listing then contains and the parser must drop.
    git(repo, {"remote", "set-head", "origin", "main"});
    const std::string listing = git(repo, {"branch", "-a", "--sort=-committerdate", "--no-color",
                                           "--format=" + std::string(branch_listing_format)});
    std::vector<std::tuple<std::string, bool, bool, std::optional<std::string>>> seen;
    for (const auto& ref : parse_branch_refs(listing)) {
        seen.emplace_back(ref.name, ref.is_remote, ref.is_current, ref.upstream);
        EXPECT_TRUE(ref.last_commit_date.has_value());
    }
    // The branches share one commit and so one date, which gives git's sorting by date nothing to
    // order them by.
    std::ranges::sort(seen);
    using T = decltype(seen)::value_type;
    EXPECT_EQ(seen, (std::vector<T>{T{"feature/ü", false, false, std::nullopt}, T{"main", false, true, "origin/main"},
                                    T{"origin/main", true, false, std::nullopt}}));
}

}  // namespace
}  // namespace kestrova::git
