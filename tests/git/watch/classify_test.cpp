/*
 * Maps changed paths to the refreshes they call for. A path inside a git directory gets a kind or
 * none; a batch classifier decides which repository or submodule each path belongs to and merges
 * the kinds per target. The tests work on made-up folders, so the results follow from the path
 * text.
 */
#include "git/watch/classify.hpp"

#include <gtest/gtest.h>

namespace kestrova::git_watcher {
namespace {

namespace fs = std::filesystem;

TEST(ClassifyGitDirPath, KindsOfGitDirectoryFiles) {
    struct Case {
        std::string rel;
        std::optional<RefreshKind> kind;
    };
    // Lock files are judged by where they lie: one under refs counts as a refs change, while
    // HEAD.lock and index.lock ask for nothing. Names match by case, so `head` is not HEAD.
    const std::vector<Case> cases = {
        {"HEAD", RefreshKind::full},
        {"config", RefreshKind::full},
        {"worktrees/wt/HEAD", RefreshKind::full},
        {"refs/heads/main", RefreshKind::refs},
        {"refs/remotes/origin/main.lock", RefreshKind::refs},
        {"packed-refs", RefreshKind::refs},
        {"MERGE_HEAD", RefreshKind::status},
        {"ORIG_HEAD", RefreshKind::status},
        {"REVERT_HEAD", RefreshKind::status},
        {"CHERRY_PICK_HEAD", RefreshKind::status},
        {"info/exclude", RefreshKind::status},
        {"rebase-merge/done", RefreshKind::status},
        {"rebase-apply/next", RefreshKind::status},
        {"sequencer/todo", RefreshKind::status},
        {"index", std::nullopt},
        {"index.lock", std::nullopt},
        {"HEAD.lock", std::nullopt},
        {"objects/ab/cdef", std::nullopt},
        {"logs/HEAD", std::nullopt},
        {"fsmonitor--daemon/cookies/x", std::nullopt},
        {"lfs/objects/x", std::nullopt},
        {"head", std::nullopt},
        {"COMMIT_EDITMSG", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_git_dir_path(c.rel), c.kind) << c.rel;
}

class Batches : public ::testing::Test {
protected:
    // Relative names are taken below the project, names starting with a slash as they are. Without
    // a git directory the project's own .git is used.
    RefreshRequests classify(const std::vector<std::string>& rels, fs::path git_dir = {}) const {
        if (git_dir.empty()) git_dir = project / ".git";
        BatchClassifier classifier(project, git_dir, submodules);
        std::vector<fs::path> paths;
        for (const auto& rel : rels) paths.push_back(rel.starts_with("/") ? fs::path(rel) : project / rel);
        return classifier.classify(paths);
    }

    const fs::path project = "/nonexistent/project";
    // The first entry is found by its name `a` below modules but reported by its path `libs/a`.
    WatchedSubmodules submodules = std::make_shared<const std::vector<SubmoduleWatch>>(std::vector<SubmoduleWatch>{
        {"libs/a", "a", "/nonexistent/project/.git/modules/a"},
        {"vendor/b", "vendor/b", "/nonexistent/project/vendor/b/.git"},
    });
};

TEST_F(Batches, OneRequestPerTargetAtTheLargestKind) {
    EXPECT_EQ(classify({".git/refs/heads/main", ".git/HEAD"}), (RefreshRequests{{std::nullopt, RefreshKind::full}}));
    // The larger kind wins; two kinds never add up to a full refresh.
    EXPECT_EQ(classify({".git/refs/heads/main", ".git/MERGE_HEAD", ".git/refs/heads/main"}),
              (RefreshRequests{{std::nullopt, RefreshKind::status}}));
    EXPECT_EQ(classify({".git/index", ".git/objects/12/34", ".git/logs/HEAD"}), RefreshRequests{});
}

TEST_F(Batches, SubmoduleGitDirectoriesBelowModules) {
    // A submodule's index asks for a status refresh, though the repository's own index asks for
    // none.
    EXPECT_EQ(classify({".git/modules/a/index"}), (RefreshRequests{{"libs/a", RefreshKind::status}}));
    EXPECT_EQ(classify({".git/modules/a/refs/heads/main"}), (RefreshRequests{{"libs/a", RefreshKind::refs}}));
    EXPECT_EQ(classify({".git/modules/a"}), (RefreshRequests{{"libs/a", RefreshKind::full}}));
    // Names match by whole path components, so `ab` is not taken for `a`.
    EXPECT_EQ(classify({".git/modules/a/objects/x", ".git/modules/unknown/HEAD", ".git/modules/ab/HEAD"}),
              RefreshRequests{});
    // The repository's request comes first although its path came second.
    EXPECT_EQ(classify({".git/modules/vendor/b/HEAD", ".git/HEAD"}),
              (RefreshRequests{{std::nullopt, RefreshKind::full}, {"vendor/b", RefreshKind::full}}));
}

TEST_F(Batches, PathsOutsideTheProjectCountOnlyBelowTheResolvedGitDirectory) {
    // A linked worktree: its git directory lies in the main repository.
    const fs::path git_dir = "/nonexistent/main/.git/worktrees/wt";
    EXPECT_EQ(classify({"/nonexistent/main/.git/worktrees/wt/HEAD"}, git_dir),
              (RefreshRequests{{std::nullopt, RefreshKind::full}}));
    // The shared refs lie in the main repository, outside the worktree's own git directory, so
    // they are not matched.
    EXPECT_EQ(classify({"/nonexistent/main/.git/refs/heads/main", "/elsewhere/HEAD"}, git_dir), RefreshRequests{});
    // A work tree file named HEAD is no git state.
    EXPECT_EQ(classify({"src/HEAD"}), RefreshRequests{});
}

}  // namespace
}  // namespace kestrova::git_watcher
