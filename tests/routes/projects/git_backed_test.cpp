/*
 * Runs the clone route and project deletion against real git repositories made in temporary
 * folders. A helper runs git to prepare them, the requests then go through the app, and the tests
 * look at three places afterwards: the disk, the live settings and the saved settings. Refused or
 * failed requests must leave all that they check there unchanged.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/process.hpp"
#include "routes/projects/project_records.hpp"
#include "support/log_capture.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using ::testing::HasSubstr;

// Runs one git command and waits for it. A failed ASSERT returns from this helper only and marks
// the test as failed, so the caller still goes on to its next line.
void git(const fs::path& cwd, std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.program = "git";
    spec.args = std::move(args);
    spec.cwd = cwd;
    // The identity comes from the environment, so commits work on a machine where git has no user
    // configured.
    spec.env_set = {{"GIT_AUTHOR_NAME", "t"},
                    {"GIT_AUTHOR_EMAIL", "t@example.com"},
                    {"GIT_COMMITTER_NAME", "t"},
                    {"GIT_COMMITTER_EMAIL", "t@example.com"}};
    auto process = platform::spawn(spec);
    ASSERT_TRUE(process);
    // The wait is bounded to 120 seconds, and a wait that yields no status counts as a failure.
    auto status = process->wait_for(std::chrono::seconds(120));
    ASSERT_TRUE(status && status->success());
}

// Sorted, because directory_iterator gives no fixed order.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// Each test gets a bare repository with one commit, an empty folder "parent" to clone into, and an
// app that already knows one project, "old", at sortOrder 0.
class GitBacked : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_ / "origin");
        fs::create_directories(work_ / "parent");
        test::write_file(work_ / "origin/readme.md", "hello\n");
        git(work_ / "origin", {"init", "-q"});
        git(work_ / "origin", {"add", "readme.md"});
        git(work_ / "origin", {"commit", "-q", "-m", "first"});
        // Comes after the commit, so that the bare copy contains readme.md.
        git(work_.path(), {"clone", "-q", "--bare", "origin", "bare.git"});
    }

    HttpResponse clone(const ordered_json& body) {
        return app_.client().send(json_request("POST", "/api/git/clone", body.dump()));
    }
    std::string parent() const { return (work_ / "parent").string(); }

    TempDir work_;
    TestApp app_{{.document = [] {
        auto doc = settings::default_settings();
        doc.projects = {project_record("old", "/w/old", 0)};
        return doc;
    }()}};
};

TEST_F(GitBacked, CloneMakesANewProjectOfTheFolder) {
    auto res = clone({{"url", "file://" + (work_ / "bare.git").string()},
                      {"path", parent()},
                      {"name", "copy"},
                      {"projectType", "web"}});
    ASSERT_EQ(res.status, 201u) << res.body;
    auto record = json_of(res);
    EXPECT_EQ(record["path"], fs::canonical(work_ / "parent/copy").string());
    EXPECT_EQ(record["name"], "copy");
    // The new project takes place 0 and "old" moves to 1. In the stored list it is still appended
    // at the end, so position in the list and sortOrder differ.
    EXPECT_EQ(record["sortOrder"], 0);
    EXPECT_TRUE(record["icon"].is_null());
    EXPECT_EQ(record["projectType"], "web");
    EXPECT_EQ(read_file(work_ / "parent/copy/readme.md"), "hello\n");

    auto projects = app_.live().projects;
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(projects[0].sortOrder, 1);
    EXPECT_EQ(projects[1].id, record["id"]);
    // The change has to be on disk as well as in memory.
    EXPECT_EQ(app_.saved()->projects, projects);
}

TEST_F(GitBacked, AFailedCloneLeavesNeitherFolderNorProject) {
    auto res = clone({{"url", "file://" + (work_ / "missing.git").string()}, {"path", parent()}, {"name", "copy"}});
    EXPECT_EQ(res.status, 400u);
    // Git's own message is passed on in the error.
    EXPECT_THAT(json_of(res)["error"].get<std::string>(), HasSubstr("fatal:"));
    EXPECT_TRUE(entries(work_ / "parent").empty());
    EXPECT_EQ(app_.live().projects.size(), 1u);
    // No saved document exists at all: the failure did not write the settings.
    EXPECT_FALSE(app_.saved());
}

TEST_F(GitBacked, AUrlThatLooksLikeAnOptionIsOnlyARepositoryName) {
    fs::path marker = work_ / "marker";
    // If git read the first of these as an option, it would run touch and the marker would appear.
    // The explicit std::string gives all the elements one type, which the loop needs to deduce its
    // list.
    for (std::string url :
         {"--upload-pack=touch " + marker.string(), std::string("-uhack"), "--template=" + marker.string()}) {
        auto res = clone({{"url", url}, {"path", parent()}, {"name", "copy"}});
        EXPECT_EQ(res.status, 400u) << url;
        EXPECT_FALSE(fs::exists(marker)) << url;
        EXPECT_TRUE(entries(work_ / "parent").empty()) << url;
    }
    EXPECT_EQ(app_.live().projects.size(), 1u);
}

TEST_F(GitBacked, BadTargetsAreRefusedBeforeGitRuns) {
    fs::create_directories(work_ / "parent/taken");
    test::write_file(work_ / "file.txt", "x");
    // The repository is a good one, so a refusal can only come from the path or the name.
    std::string url = "file://" + (work_ / "bare.git").string();
    struct Case {
        std::string path;
        std::string name;
        std::string error;
    };
    // An empty name resolves to the parent itself and is refused as already existing, not as
    // invalid. The name of 300 characters fails with the system's error, and here that gives 400,
    // whereas the folder route answers 500.
    std::vector<Case> cases = {
        {parent(), "a/b", "Invalid directory name"},
        {parent(), "..", "Invalid directory name"},
        {parent(), ".", "Invalid directory name"},
        {parent(), std::string("x\0y", 3), "Invalid directory name"},
        {parent(), "taken", "Directory '" + parent() + "/taken' already exists"},
        {parent(), "", "Directory '" + parent() + "/' already exists"},
        {parent(), std::string(300, 'a'),
         "Cannot create '" + parent() + "/" + std::string(300, 'a') + "': File name too long (os error 36)"},
        {(work_ / "missing").string(), "copy", "Path does not exist or is not a directory"},
        {(work_ / "file.txt").string(), "copy", "Path does not exist or is not a directory"},
    };
    for (const auto& c : cases) {
        auto res = clone({{"url", url}, {"path", c.path}, {"name", c.name}});
        EXPECT_EQ(res.status, 400u) << c.name;
        EXPECT_EQ(json_of(res)["error"], c.error) << c.name;
    }
    // Only the folder the test made is there; none of the refused requests left anything behind.
    EXPECT_EQ(entries(work_ / "parent"), std::vector<std::string>{"taken"});
    EXPECT_EQ(app_.live().projects.size(), 1u);
}

TEST(ProjectDeletion, RemovesTheWorktreesOfChildProjects) {
    TempDir work;
    fs::create_directories(work / "repo");
    test::write_file(work / "repo/readme.md", "x\n");
    git(work / "repo", {"init", "-q"});
    git(work / "repo", {"add", "readme.md"});
    git(work / "repo", {"commit", "-q", "-m", "first"});
    // Makes a real worktree beside the repository, on a new branch.
    git(work / "repo", {"worktree", "add", "-q", "-b", "feature", (work / "feature").string()});

    auto repo = project_record("repo", (work / "repo").string(), 0);
    auto feature = project_record("feature", (work / "feature").string(), 1);
    feature.parentProjectId = "repo";
    // A child whose folder was never a worktree, so git has to fail on it. This shows that one
    // failed removal does not stop the deletion.
    auto stray = project_record("stray", (work / "not-a-worktree").string(), 2);
    stray.parentProjectId = "repo";
    auto doc = settings::default_settings();
    doc.projects = {repo, feature, stray};
    TestApp app({.document = doc});

    LogCapture log;
    auto res = app.client().send(HttpRequest{"DELETE", "/api/projects/repo", {}, std::nullopt});
    EXPECT_EQ(res.status, 204u);
    EXPECT_FALSE(fs::exists(work / "feature"));
    // Exactly one warning, for the stray child; git exits with 128 on a fatal error.
    EXPECT_EQ(log.with("Failed to remove worktree at " + stray.path + ": git command failed (exit 128): ").size(), 1u)
        << testing::PrintToString(log.all());
    // The children's records go with the parent's, including the one whose worktree could not be
    // removed.
    EXPECT_TRUE(app.live().projects.empty());
}

}  // namespace
}  // namespace kestrova::test
