/*
 * Checks the probes that tell what a repository is in the middle of. The state tests write bare
 * files into a temporary folder, which shows that those answers need no repository, while the last
 * test builds a real one for the names git has to supply. State files pile up or are overwritten
 * within a test, so each expectation depends on the writes before it.
 */
#include "git/probes.hpp"

#include <gtest/gtest.h>

#include "support/git_repo.hpp"

namespace kestrova::git {
namespace {

namespace fs = std::filesystem;
using test::write_file;

TEST(StateProbes, ReadStateFiles) {
    test::TempDir tmp;
    const fs::path dir = tmp.path();
    EXPECT_FALSE(is_merging(dir) || is_rebasing(dir) || is_cherry_picking(dir) || is_reverting(dir));
    EXPECT_EQ(rebase_progress(dir), std::nullopt);
    EXPECT_EQ(rebase_head_name(dir), std::nullopt);

    fs::create_directories(dir / "MERGE_HEAD");  // a folder counts too
    write_file(dir / "CHERRY_PICK_HEAD", "x");
    write_file(dir / "REVERT_HEAD", "x");
    EXPECT_TRUE(is_merging(dir) && is_cherry_picking(dir) && is_reverting(dir));

    fs::create_directories(dir / "rebase-apply");
    EXPECT_TRUE(is_rebasing(dir));
    // A rebase without readable counters reports 0 of 0, which is not the same as no rebase.
    EXPECT_EQ(rebase_progress(dir), (status::RebaseProgress{0, 0}));
    write_file(dir / "rebase-apply" / "head-name", "refs/heads/apply\n");
    EXPECT_EQ(rebase_head_name(dir), std::nullopt) << "only rebase-merge names the branch";

    // From here both rebase folders exist, and the answers come from rebase-merge.
    fs::create_directories(dir / "rebase-merge");
    write_file(dir / "rebase-merge" / "msgnum", "3\n");
    write_file(dir / "rebase-merge" / "end", "seven\n");
    // An unreadable total becomes 0 without losing the current step; the blanks around 7 below are
    // trimmed.
    EXPECT_EQ(rebase_progress(dir), (status::RebaseProgress{3, 0}));
    write_file(dir / "rebase-merge" / "end", " 7 \n");
    EXPECT_EQ(rebase_progress(dir), (status::RebaseProgress{3, 7}));

    struct Case {
        std::string_view text;
        std::optional<std::string> name;
    };
    // Only the refs/heads/ prefix is cut off, and other text is returned as it stands. If nothing
    // remains after the cut or the trim, there is no name.
    const Case names[] = {{"refs/heads/feature\n", "feature"},
                          {"refs/heads/", std::nullopt},
                          {"refs/remotes/origin/x\n", "refs/remotes/origin/x"},
                          {"detached HEAD", "detached HEAD"},
                          {"\n", std::nullopt}};
    for (const auto& c : names) {
        write_file(dir / "rebase-merge" / "head-name", c.text);
        EXPECT_EQ(rebase_head_name(dir), c.name) << c.text;
    }
}

TEST(StateProbes, MergeMessageNamesTheBranchWithoutGit) {
    test::TempDir tmp;
    write_file(tmp.path() / "MERGE_MSG", "Merge branch 'topic' into main\n\n# Conflicts:\n");
    // No repository here: any run of git would fail, so the answer comes from the file.
    EXPECT_EQ(merge_source_name(tmp.path(), tmp.path()), "topic");
    write_file(tmp.path() / "MERGE_MSG", "Merge branch '' into main\n");
    // An empty name between the quotes still counts as an answer from the file, unlike the next
    // case, where the wording does not match and there is no repository to ask.
    EXPECT_EQ(merge_source_name(tmp.path(), tmp.path()), "");
    write_file(tmp.path() / "MERGE_MSG", "Merge remote-tracking branch 'origin/x'\n");
    EXPECT_EQ(merge_source_name(tmp.path(), tmp.path()), std::nullopt);
}

}  // namespace
}  // namespace kestrova::git

namespace kestrova::git {
namespace {

// The names fs and write_file come from the first block above; unnamed namespaces inside the same
// enclosing namespace are one within a source file.
TEST(GitProbes, NameTheMergedBranchAndTheDetachedHead) {
    test::TempDir tmp;
    const fs::path repo = test::init_repo(tmp.path() / "repo");
    const fs::path dot_git = repo / ".git";
    EXPECT_EQ(detached_head_label(repo), std::nullopt) << "no commit yet";

    test::commit_file(repo, "a.txt", "a");
    // The tag sits on the first commit only. The later commit on "topic" has none, so the two
    // detached checkouts need different labels.
    test::git(repo, {"tag", "v1.0"});
    test::git(repo, {"checkout", "-q", "-b", "topic"});
    test::commit_file(repo, "b.txt", "b");
    const std::string topic = std::string(test::git(repo, {"rev-parse", "HEAD"}));
    test::git(repo, {"checkout", "-q", "--detach", "v1.0"});
    EXPECT_EQ(detached_head_label(repo), "v1.0");
    test::git(repo, {"checkout", "-q", "--detach", "topic"});
    const auto label = detached_head_label(repo);
    ASSERT_TRUE(label);
    // Without a tag the label is a shortened hash, not the branch that points there. Git chooses
    // the length, so only a minimum of 7 and the prefix are checked.
    EXPECT_GE(label->size(), 7u);
    EXPECT_TRUE(topic.starts_with(*label));

    // Without a usable merge message, git names the commit in MERGE_HEAD.
    write_file(dot_git / "MERGE_HEAD", topic);
    EXPECT_EQ(merge_source_name(dot_git, repo), "topic");
    write_file(dot_git / "MERGE_MSG", "Merge remote-tracking branch 'origin/x'\n");
    // The message now exists but names a remote-tracking branch, a wording the reader does not
    // accept, so MERGE_HEAD still decides.
    EXPECT_EQ(merge_source_name(dot_git, repo), "topic");
    // Has the shape of a hash, but no commit in this repository matches it.
    write_file(dot_git / "MERGE_HEAD", "0123456789012345678901234567890123456789\n");
    EXPECT_EQ(merge_source_name(dot_git, repo), std::nullopt);
    // Text that reads as a git option must give no name, not the output of that option.
    write_file(dot_git / "MERGE_HEAD", "--help\n");
    EXPECT_EQ(merge_source_name(dot_git, repo), std::nullopt);
}

}  // namespace
}  // namespace kestrova::git
