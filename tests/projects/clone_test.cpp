/*
 * Runs clone_repository from request to result, first with the real git on a local bare
 * repository, then with a shell script in git's place that hangs. The PATH to search is an
 * argument, so a test can swap git or take it away without touching the process environment. The
 * tests look at the returned status and message and at what remains under the parent folder,
 * because a failed clone must remove the folder it made and leave alone one that was there before.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/process.hpp"
#include "projects/clone.hpp"
#include "support/cancellable.hpp"
#include "support/io_threads.hpp"
#include "support/process_probe.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::projects {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs git to its end while a fixture is being built. ASSERT_TRUE returns from this helper alone,
// so after a failure SetUp carries on, with the test already marked as failed.
void git(const fs::path& cwd, std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.program = "git";
    spec.args = std::move(args);
    spec.cwd = cwd;
    // commit needs an identity, and the machine running the tests may have none configured.
    spec.env_set = {{"GIT_AUTHOR_NAME", "t"},
                    {"GIT_AUTHOR_EMAIL", "t@example.com"},
                    {"GIT_COMMITTER_NAME", "t"},
                    {"GIT_COMMITTER_EMAIL", "t@example.com"}};
    auto process = platform::spawn(spec);
    ASSERT_TRUE(process);
    auto status = process->wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(status && status->success());
}

// Turns the asynchronous clone into a plain call. The lambda captures the parameters by reference,
// and they live until run_task has handed back the result.
std::expected<std::string, ProjectError> run_clone(CloneRequestParts parts, std::string path_env,
                                                   CloneOptions options = {}) {
    return test::run_task([&] { return clone_repository(parts, path_env, options); });
}

class Clone : public ::testing::Test {
protected:
    // The commit has to come before the bare clone, or bare.git would hold no readme.md for the
    // success test to read.
    void SetUp() override {
        fs::create_directories(dir_ / "origin");
        fs::create_directories(dir_ / "parent");
        test::write_file(dir_ / "origin/readme.md", "hello\n");
        git(dir_ / "origin", {"init", "-q"});
        git(dir_ / "origin", {"add", "readme.md"});
        git(dir_ / "origin", {"commit", "-q", "-m", "first"});
        git(dir_.path(), {"clone", "-q", "--bare", "origin", "bare.git"});
    }
    // An empty parent selects the fixture's own folder, so the case of a request whose parent
    // really is empty cannot go through here and calls run_clone directly.
    std::expected<std::string, ProjectError> clone(std::string url, std::string name, std::string parent = "") {
        if (parent.empty()) parent = (dir_ / "parent").string();
        return run_clone({std::move(url), std::move(parent), std::move(name)}, std::getenv("PATH"));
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

// The error carries git's own text, "fatal:" line and final newline included, so it must not be
// trimmed on the way.
TEST_F(Clone, AFailedCloneLeavesNoFolder) {
    auto failed = clone("file://" + (dir_ / "nothing-here.git").string(), "copy");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 400);
    EXPECT_THAT(failed.error().message, HasSubstr("fatal:"));
    EXPECT_TRUE(failed.error().message.ends_with("\n"));
    EXPECT_FALSE(fs::exists(dir_ / "parent" / "copy"));
}

// git takes the value of --upload-pack as a command to run. If the URL were read as an option,
// touch could create the marker, so its absence matters as much as the error.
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

    // An empty name joins to the parent itself, hence the "/" at the end of the quoted path, and
    // is refused as existing. Were it taken for a new target, the cleanup after a failed clone
    // could remove the parent with everything in it.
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
    // The parent must be an existing folder and the name a single plain component. The length 3 in
    // the last row keeps the bytes from the NUL on; without it the string would be "x", which is a
    // valid name.
    const std::vector<Case> cases = {
        {(dir_ / "missing").string(), "x", "Path does not exist or is not a directory"},
        {(dir_ / "origin/readme.md").string(), "x", "Path does not exist or is not a directory"},
        {"", "x", "Path does not exist or is not a directory"},
        {parent, "a/b", "Invalid directory name"},
        {parent, "..", "Invalid directory name"},
        {parent, std::string("x\0y", 3), "Invalid directory name"},
    };
    for (const auto& c : cases) {
        auto result = run_clone({bare_url(), c.parent, c.name}, std::getenv("PATH"));
        ASSERT_FALSE(result) << c.parent << " " << c.name;
        EXPECT_EQ(result.error().status, 400) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
    }
    // The URL is good in each row, so a row that slipped past the checks could leave a clone here.
    EXPECT_TRUE(fs::is_empty(dir_ / "parent"));
}

// The request itself is valid, so the answer is 500 and not the 400 given for bad input.
TEST_F(Clone, WithoutGitNothingIsMade) {
    auto result = run_clone({bare_url(), (dir_ / "parent").string(), "copy"}, "/nonexistent-bin");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status, 500);
    EXPECT_EQ(result.error().message, "git is not available on this system");
    EXPECT_FALSE(fs::exists(dir_ / "parent" / "copy"));
}

// A git that starts a grandchild in its group, begins the target folder and never ends.
class HungGit : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "parent");
        // The script records the pid of its background sleep ($!) and its own ($$), then puts .git
        // into its fourth argument, the target folder, so that there is something to clean up.
        // mkdir runs without -p and therefore needs the target to exist already. The final wait
        // keeps the script alive until it is killed.
        test::write_file(dir_ / "bin" / "git",
                         "#!/bin/sh\n"
                         "sleep 1000 &\n"
                         "echo $! > " +
                             (dir_ / "grandchild").string() +
                             "\n"
                             "echo $$ > " +
                             (dir_ / "git").string() +
                             "\n"
                             "mkdir \"$4/.git\"\n"
                             "wait\n");
        fs::permissions(dir_ / "bin" / "git", fs::perms::owner_all, fs::perm_options::add);
    }
    // The address is not contacted, since the fake git ignores its URL argument.
    CloneRequestParts request() const { return {"git://example.invalid/r.git", (dir_ / "parent").string(), "copy"}; }
    std::string path_env() const { return (dir_ / "bin").string(); }
    // Both processes of the fake git, once it has started them.
    std::vector<pid_t> started_processes() const {
        // The script writes its two files one after the other, so both pids are awaited together.
        // The zeros from value_or appear only when the expectation has already failed.
        std::optional<pid_t> git, grandchild;
        EXPECT_TRUE(test::eventually([&] {
            git = test::pid_in(dir_ / "git");
            grandchild = test::pid_in(dir_ / "grandchild");
            return git && grandchild;
        }));
        return {git.value_or(0), grandchild.value_or(0)};
    }
    // The grandchild is not a child of this process, which therefore cannot reap it; polling
    // allows for the moment until it disappears.
    void expect_all_gone(const std::vector<pid_t>& pids) const {
        for (pid_t pid : pids) EXPECT_TRUE(test::eventually([&] { return test::process_gone(pid); })) << pid;
        EXPECT_FALSE(fs::exists(dir_ / "parent" / "copy"));
    }

    test::TempDir dir_;
};

TEST_F(HungGit, TheTimeLimitEndsTheWholeGroupAndRemovesTheFolder) {
    test::IoThreads io(2);
    // The clone runs on the io threads so that this thread can read the pids meanwhile. The limit
    // of 2500 ms gives the script time to write them before it is stopped, and the message must
    // quote the same figure.
    auto cloning = test::spawn_future(io.executor(), [this]() {
        return clone_repository(request(), path_env(), CloneOptions{std::chrono::milliseconds(2500)});
    });
    auto pids = started_processes();
    ASSERT_TRUE(test::ready_within(cloning));
    auto result = cloning.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status, 504);
    EXPECT_EQ(result.error().message, "git clone did not finish within 2500 ms and was stopped");
    expect_all_gone(pids);
}

TEST_F(HungGit, CancellingTheCloneEndsTheWholeGroupAndRemovesTheFolder) {
    test::IoThreads io(2);
    test::Cancellable cloning(io.executor(), [this]() { return clone_repository(request(), path_env()); });
    // Waiting for the pids first makes sure that both processes exist when the cancellation
    // arrives, so the test covers ending a running group. The status 503 keeps this apart from the
    // 504 of the time limit.
    auto pids = started_processes();
    cloning.cancel();
    ASSERT_TRUE(test::ready_within(cloning.future()));
    auto result = cloning.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status, 503);
    EXPECT_EQ(result.error().message, "git clone cancelled");
    expect_all_gone(pids);
}

}  // namespace
}  // namespace kestrova::projects
