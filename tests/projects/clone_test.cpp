#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/process.hpp"
#include "projects/clone.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::projects {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

void git(const fs::path& cwd, std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.program = "git";
    spec.args = std::move(args);
    spec.cwd = cwd;
    spec.env_set = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"},
                    {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@example.com"}};
    auto process = platform::spawn(spec);
    ASSERT_TRUE(process);
    auto status = process->wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(status && status->success());
}

class Clone : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "origin");
        fs::create_directories(dir_ / "parent");
        test::write_file(dir_ / "origin/readme.md", "hello\n");
        git(dir_ / "origin", {"init", "-q"});
        git(dir_ / "origin", {"add", "readme.md"});
        git(dir_ / "origin", {"commit", "-q", "-m", "first"});
        git(dir_.path(), {"clone", "-q", "--bare", "origin", "bare.git"});
    }
    std::expected<std::string, ProjectError> clone(std::string url, std::string name,
                                                   std::string parent = "") {
        if (parent.empty()) parent = (dir_ / "parent").string();
        return clone_repository({std::move(url), std::move(parent), std::move(name)}, std::getenv("PATH"));
    }
    std::string bare_url() const { return "file://" + (dir_ / "bare.git").string(); }

    test::TempDir dir_;
};

TEST_F(Clone, ClonesALocalRepositoryIntoANewFolder) {
    auto cloned = clone(bare_url(), "copy");
    ASSERT_TRUE(cloned) << cloned.error().message;
    EXPECT_EQ(*cloned, fs::canonical(dir_ / "parent" / "copy").string());
    EXPECT_EQ(test::read_file(dir_ / "parent/copy/readme.md"), "hello\n");
}

TEST_F(Clone, AFailedCloneLeavesNoFolder) {
    auto failed = clone("file://" + (dir_ / "nothing-here.git").string(), "copy");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 400);
    EXPECT_THAT(failed.error().message, HasSubstr("fatal:"));
    EXPECT_TRUE(failed.error().message.ends_with("\n"));
    EXPECT_FALSE(fs::exists(dir_ / "parent" / "copy"));
}

TEST_F(Clone, AUrlThatLooksLikeAnOptionIsOnlyAUrl) {
    fs::path marker = dir_ / "marker";
    auto failed = clone("--upload-pack=touch " + marker.string(), "copy");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 400);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(dir_ / "parent" / "copy"));
}

TEST_F(Clone, NeverTouchesAFolderItDidNotMake) {
    test::write_file(dir_ / "parent/taken/keep.txt", "mine");
    auto refused = clone(bare_url(), "taken");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 400);
    EXPECT_EQ(refused.error().message, "Directory '" + (dir_ / "parent/taken").string() + "' already exists");
    EXPECT_EQ(test::read_file(dir_ / "parent/taken/keep.txt"), "mine");

    auto empty_name = clone(bare_url(), "");
    ASSERT_FALSE(empty_name);
    EXPECT_EQ(empty_name.error().message, "Directory '" + (dir_ / "parent").string() + "/' already exists");
    EXPECT_TRUE(fs::exists(dir_ / "parent/taken/keep.txt"));
}

TEST_F(Clone, BadInputIsRefusedBeforeGitRuns) {
    struct Case {
        std::string parent, name;
        std::string message;
    };
    std::string parent = (dir_ / "parent").string();
    const std::vector<Case> cases = {
        {(dir_ / "missing").string(), "x", "Path does not exist or is not a directory"},
        {(dir_ / "origin/readme.md").string(), "x", "Path does not exist or is not a directory"},
        {"", "x", "Path does not exist or is not a directory"},
        {parent, "a/b", "Invalid directory name"},
        {parent, "..", "Invalid directory name"},
        {parent, std::string("x\0y", 3), "Invalid directory name"},
    };
    for (const auto& c : cases) {
        auto result = clone_repository({bare_url(), c.parent, c.name}, std::getenv("PATH"));
        ASSERT_FALSE(result) << c.parent << " " << c.name;
        EXPECT_EQ(result.error().status, 400) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "parent"));
}

TEST_F(Clone, WithoutGitNothingIsMade) {
    auto result = clone_repository({bare_url(), (dir_ / "parent").string(), "copy"}, "/nonexistent-bin");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status, 500);
    EXPECT_EQ(result.error().message, "git is not available on this system");
    EXPECT_FALSE(fs::exists(dir_ / "parent" / "copy"));
}

}  // namespace
}  // namespace kestrova::projects
