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
    const std::vector<Case> cases = {
        {"HEAD", RefreshKind::Full},
        {"config", RefreshKind::Full},
        {"worktrees/wt/HEAD", RefreshKind::Full},
        {"refs/heads/main", RefreshKind::Refs},
        {"refs/remotes/origin/main.lock", RefreshKind::Refs},
        {"packed-refs", RefreshKind::Refs},
        {"MERGE_HEAD", RefreshKind::Status},
        {"ORIG_HEAD", RefreshKind::Status},
        {"REVERT_HEAD", RefreshKind::Status},
        {"CHERRY_PICK_HEAD", RefreshKind::Status},
        {"info/exclude", RefreshKind::Status},
        {"rebase-merge/done", RefreshKind::Status},
        {"rebase-apply/next", RefreshKind::Status},
        {"sequencer/todo", RefreshKind::Status},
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
    RefreshRequests classify(const std::vector<std::string>& rels, fs::path git_dir = {}) const {
        if (git_dir.empty()) git_dir = project / ".git";
        BatchClassifier classifier(project, git_dir, submodules);
        std::vector<fs::path> paths;
        for (const auto& rel : rels) paths.push_back(rel.starts_with("/") ? fs::path(rel) : project / rel);
        return classifier.classify(paths);
    }

    const fs::path project = "/nonexistent/project";
    WatchedSubmodules submodules = std::make_shared<const std::vector<SubmoduleWatch>>(std::vector<SubmoduleWatch>{
        {"libs/a", "a", "/nonexistent/project/.git/modules/a"},
        {"vendor/b", "vendor/b", "/nonexistent/project/vendor/b/.git"},
    });
};

TEST_F(Batches, OneRequestPerTargetAtTheLargestKind) {
    EXPECT_EQ(classify({".git/refs/heads/main", ".git/HEAD"}), (RefreshRequests{{std::nullopt, RefreshKind::Full}}));
    // The larger kind wins; two kinds never add up to a full refresh.
    EXPECT_EQ(classify({".git/refs/heads/main", ".git/MERGE_HEAD", ".git/refs/heads/main"}),
              (RefreshRequests{{std::nullopt, RefreshKind::Status}}));
    EXPECT_EQ(classify({".git/index", ".git/objects/12/34", ".git/logs/HEAD"}), RefreshRequests{});
}

TEST_F(Batches, SubmoduleGitDirectoriesBelowModules) {
    EXPECT_EQ(classify({".git/modules/a/index"}), (RefreshRequests{{"libs/a", RefreshKind::Status}}));
    EXPECT_EQ(classify({".git/modules/a/refs/heads/main"}), (RefreshRequests{{"libs/a", RefreshKind::Refs}}));
    EXPECT_EQ(classify({".git/modules/a"}), (RefreshRequests{{"libs/a", RefreshKind::Full}}));
    EXPECT_EQ(classify({".git/modules/a/objects/x", ".git/modules/unknown/HEAD", ".git/modules/ab/HEAD"}),
              RefreshRequests{});
    EXPECT_EQ(classify({".git/modules/vendor/b/HEAD", ".git/HEAD"}),
              (RefreshRequests{{std::nullopt, RefreshKind::Full}, {"vendor/b", RefreshKind::Full}}));
}

TEST_F(Batches, PathsOutsideTheProjectCountOnlyBelowTheResolvedGitDirectory) {
    // A linked worktree: its git directory lies in the main repository.
    const fs::path git_dir = "/nonexistent/main/.git/worktrees/wt";
    EXPECT_EQ(classify({"/nonexistent/main/.git/worktrees/wt/HEAD"}, git_dir),
              (RefreshRequests{{std::nullopt, RefreshKind::Full}}));
    EXPECT_EQ(classify({"/nonexistent/main/.git/refs/heads/main", "/elsewhere/HEAD"}, git_dir), RefreshRequests{});
    EXPECT_EQ(classify({"src/HEAD"}), RefreshRequests{});
}

}  // namespace
}  // namespace kestrova::git_watcher
