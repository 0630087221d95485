/*
 * Builds real repositories in a temporary folder and compares the submodule summaries with the
 * state given to each one: edited, untouched, removed from disk, or stopped in a conflicted merge.
 * The first test goes through the list for a whole repository, the second asks for a single entry.
 */
#include "git/submodule_summary.hpp"

#include <gtest/gtest.h>

#include "git/runner.hpp"
#include "support/git_repo.hpp"

namespace kestrova::git {
namespace {

namespace fs = std::filesystem;
using test::commit_file;
using test::git;
using test::write_file;

TEST(SubmoduleSummaries, SummariseEachRegisteredSubmodule) {
    test::TempDir tmp;
    const fs::path lib = test::init_repo(tmp.path() / "lib");
    commit_file(lib, "one.txt", "1\n");
    commit_file(lib, "two.txt", "2\n");
    const fs::path repo = test::init_repo(tmp.path() / "repo");
    commit_file(repo, "a.txt", "a");
    // Git refuses by default to clone a submodule over the file transport, so the setup allows it
    // for this one command.
    for (std::string path : {"busy", "clean", "gone"})
        git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), path});
    git(repo, {"commit", "-qm", "submodules"});
    // Only the folder goes; its .gitmodules entry stays, so the summary is still listed,
    // uninitialized and without a branch.
    fs::remove_all(repo / "gone");

    const fs::path busy = repo / "busy";
    write_file(busy / "one.txt", "staged\n");
    git(busy, {"add", "one.txt"});
    write_file(busy / "one.txt", "and changed\n");  // both sides: 2
    write_file(busy / "new.txt", "n\n");            // untracked: 1
    // A merge in progress lives in the submodule's git directory under the parent's .git/modules.
    write_file(repo / ".git" / "modules" / "busy" / "MERGE_HEAD", "x\n");

    const auto summaries = submodule_summaries(repo);
    ASSERT_EQ(summaries.size(), 3u);
    // The 3 is one staged plus one unstaged change of one.txt plus the untracked new.txt.
    EXPECT_EQ(summaries[0], (status::SubmoduleSummary{"busy", "busy", true, "main", 0, 0, 3, 0, true}));
    EXPECT_EQ(summaries[1], (status::SubmoduleSummary{"clean", "clean", true, "main", 0, 0, 0, 0, false}));
    EXPECT_EQ(summaries[2], (status::SubmoduleSummary{"gone", "gone", false, std::nullopt, 0, 0, 0, 0, false}));
    EXPECT_TRUE(submodule_summaries(lib).empty());
}

TEST(SubmoduleSummaries, CountsConflicts) {
    test::TempDir tmp;
    const fs::path lib = test::init_repo(tmp.path() / "lib");
    commit_file(lib, "file.txt", "base\n");
    git(lib, {"checkout", "-q", "-b", "other"});
    commit_file(lib, "file.txt", "theirs\n");
    git(lib, {"checkout", "-q", "main"});
    commit_file(lib, "file.txt", "ours\n");
    // The merge has to fail, as its conflict in file.txt is what gets counted; the conflicted file
    // does not also count as changed.
    EXPECT_NE(test::run_git_in(lib, {"merge", "-q", "other"}).code, 0);
    write_file(tmp.path() / ".gitmodules", "[submodule \"lib\"]\n\tpath = lib\n");

    const auto summary = submodule_summary(tmp.path(), {"lib", "lib", ""});
    EXPECT_EQ(summary.conflict_count, 1u);
    EXPECT_EQ(summary.changed_count, 0u);
    EXPECT_TRUE(summary.merging) << "a .git folder is the git directory itself";
}

}  // namespace
}  // namespace kestrova::git
