/*
 * Tests the git runner at two levels: against a shell script that stands in for git, and against
 * the real git in temporary repositories. The script gives control over lock errors, exit codes
 * and hangs, and leaves its calls, run count and process ids in files that the tests read
 * afterwards. A scenario has to be written before the run that uses it, because the script sources
 * it each time. The real repositories show what depends on git itself: name decoding, pathspecs,
 * stale locks, linked worktrees and conflicts.
 */
#include "git/runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "git/conflicts.hpp"
#include "git/worktree_removal.hpp"
#include "support/eventually.hpp"
#include "support/git_repo.hpp"
#include "support/io_threads.hpp"
#include "support/log_capture.hpp"
#include "support/process_probe.hpp"
#include "support/scoped_env.hpp"

namespace kestrova::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::run_task;
using test::write_file;

// A `git` on PATH that records its calls and follows a scenario script; the
// scenario sees `$n`, the number of earlier runs (git-dir lookups not counted).
class FakeGit : public testing::Test {
protected:
    void SetUp() override {
        bin = tmp.path() / "bin";
        repo = tmp.path() / "repo";
        fs::create_directories(bin);
        fs::create_directories(repo / ".git");
        // The git-dir lookup is answered before anything is recorded, which keeps it out of both
        // calls and count. The number is read before it is raised, so the first run sees 0. The
        // scenario is sourced rather than started, so it can use $dir and $n, and its exit code
        // becomes that of git.
        write_file(bin / "git",
                   "#!/bin/sh\n"
                   "dir=\"$(dirname \"$0\")\"\n"
                   "case \"$*\" in *'rev-parse --git-dir'*) echo .git; exit 0;; esac\n"
                   "echo \"$*\" >> \"$dir/calls\"\n"
                   "n=$(cat \"$dir/count\" 2>/dev/null || echo 0)\n"
                   "echo $((n + 1)) > \"$dir/count\"\n"
                   ". \"$dir/scenario\"\n");
        // A PATH search passes over a file without the execute bit and could then find the
        // installed git.
        fs::permissions(bin / "git", fs::perms::owner_all);
        // The old PATH stays behind bin because the script itself needs dirname and cat.
        path_env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    }

    void scenario(std::string_view script) { write_file(bin / "scenario", script); }
    // Counts started processes, so retries and filter listings are included, not just calls to
    // run.
    int runs() { return std::atoi(test::read_file(bin / "count").c_str()); }

    std::expected<std::string, GitError> run(Args args, RunOptions options = {}) {
        // Replaces whatever delay the caller set. The wait doubles with each retry, so five
        // retries sleep 1, 2, 4, 8 and 16 ms, 31 ms in all.
        options.retry_base_delay = 1ms;
        return run_task([&] { return run_git(repo, std::move(args), options); });
    }

    // Members are destroyed in reverse order, so path_env goes before tmp, whose directory PATH
    // points into.
    test::TempDir tmp;
    fs::path bin, repo;
    test::ScopedEnv path_env;
};

constexpr std::string_view lock_busy =
    "echo \"fatal: Unable to create '$PWD/.git/index.lock': File exists.\" >&2; exit 128\n";

TEST_F(FakeGit, RetriesWhileTheIndexLockIsBusy) {
    // Runs 0 and 1 fail on the lock and run 2 prints its own number, which gives three runs and
    // two retries.
    scenario(std::string("if [ \"$n\" -lt 2 ]; then ") + std::string(lock_busy) + "fi\nprintf 'done %s\\n' \"$n\"\n");
    test::LogCapture log;
    auto result = run({"commit", "-m", "x"});
    EXPECT_EQ(result, "done 2\n");
    EXPECT_EQ(runs(), 3);
    EXPECT_EQ(log.with("hit index.lock").size(), 2u);
    EXPECT_EQ(log.with("[GIT_RETRY] attempt ").size(), 2u);
    // Attempts are counted from 0 in this message, so the third run is attempt 2.
    EXPECT_EQ(log.with("`git commit -m x` succeeded on attempt 2 in " + repo.string()).size(), 1u)
        << testing::PrintToString(log.all());
}

TEST_F(FakeGit, GivesUpAfterFiveRetries) {
    scenario(lock_busy);
    test::LogCapture log;
    auto result = run({"add", "f"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GitError::Kind::command_failed);
    EXPECT_EQ(result.error().code, 128);
    EXPECT_EQ(runs(), 6);
    // Six runs fail but five lines are expected here, since the last failure has no retry after it
    // and is reported by the FAILED line instead.
    EXPECT_EQ(log.with("hit index.lock on attempt").size(), 5u);
    const auto waits = log.with("[GIT_RETRY] attempt ");
    ASSERT_EQ(waits.size(), 5u);
    // The script prints the lock error without creating a lock file, so this also shows that a
    // retry is decided by git's message and not by the file being there.
    EXPECT_EQ(waits[0], "[GIT_RETRY] attempt 1/5 for `git add f` in " + repo.string() +
                            " | sleeping 1ms | index.lock exists: false");
    EXPECT_NE(waits[4].find("attempt 5/5 for `git add f`"), std::string::npos);
    EXPECT_NE(waits[4].find("sleeping 16ms"), std::string::npos);
    EXPECT_EQ(log.with("FAILED after 5 retries in " + repo.string() +
                       " \u2014 index.lock exists: false | error: "
                       "git command failed (exit 128): fatal: Unable to create")
                  .size(),
              1u)
        << testing::PrintToString(log.all());
}

TEST_F(FakeGit, OtherFailuresAreNotRetried) {
    struct Case {
        std::string_view script;
        int code;
        std::string_view message;
    };
    // Neither exit code 128 nor the words index.lock are enough by themselves to cause a retry.
    // The second case also shows that blanks around the message are trimmed, and the third that a
    // child ended by a signal gives code -1 and an empty message.
    const Case cases[] = {
        {"echo 'fatal: not a git repository' >&2; exit 128\n", 128, "fatal: not a git repository"},
        {"echo '  index.lock mentioned  ' >&2; exit 1\n", 1, "index.lock mentioned"},
        {"kill -9 $$\n", -1, ""},
    };
    for (const auto& c : cases) {
        // The counter outlives a scenario, so it is cleared to let each case expect exactly one
        // run.
        fs::remove(bin / "count");
        scenario(c.script);
        auto result = run({"status"});
        ASSERT_FALSE(result) << c.script;
        EXPECT_EQ(result.error().kind, GitError::Kind::command_failed);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(runs(), 1);
    }
    EXPECT_EQ(GitError::command_failed(-1073741510, "x").display(), "git command failed (exit -1073741510): x");
}

TEST_F(FakeGit, ChildGetsAQuietEnvironmentNoInputAndItsOwnSession) {
    // The read fails at once when standard input is empty, where an inherited terminal would make
    // it wait. Field 6 of /proc/<pid>/stat is the session id, which equals the process id only for
    // a session leader. Cutting at spaces works because the process name, git, has none.
    scenario(
        "echo \"$LC_ALL|$GIT_TERMINAL_PROMPT|$GIT_EDITOR|$GIT_MERGE_AUTOEDIT|$GIT_LITERAL_PATHSPECS|"
        "$GIT_OPTIONAL_LOCKS|$EXTRA\"\n"
        "if read line; then echo \"stdin: $line\"; else echo 'stdin: eof'; fi\n"
        "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo 'own session'\n"
        "echo \"$@\"\n");
    // The caller's variables are laid over the common ones: EXTRA is added and
    // GIT_LITERAL_PATHSPECS goes from 1 to 0. The blocking run below passes none and shows the 1.
    auto result = run({"log", "--", "a b"}, RunOptions{.env = {{"EXTRA", "x"}, {"GIT_LITERAL_PATHSPECS", "0"}}});
    EXPECT_EQ(result,
              "C|0|true|no|0|0|x\nstdin: eof\nown session\n"
              "-c core.quotePath=false -c core.fsmonitor=false -c log.showSignature=false "
              "log --no-ext-diff --no-textconv -- a b\n");
    auto blocking = run_git_blocking(repo, {"status"});
    EXPECT_EQ(blocking,
              "C|0|true|no|1|0|\nstdin: eof\nown session\n"
              "-c core.quotePath=false -c core.fsmonitor=false -c log.showSignature=false status\n");
}

TEST_F(FakeGit, WorkTreeReadsTurnTheRepositorysFilterDriversOff) {
    write_file(repo / ".git" / "config", "[filter \"x\"]\n\tclean = run-me\n");
    // The first branch plays the listing run and reports one local driver. The other prints what
    // the real run was given: four settings, number 0 being the clean command and number 3 the
    // required flag.
    scenario(
        "case \"$*\" in *--show-scope*) printf 'local\\tfilter.x.clean\\n'; exit 0;; esac\n"
        "echo \"$GIT_CONFIG_COUNT $GIT_CONFIG_KEY_0=$GIT_CONFIG_VALUE_0 $GIT_CONFIG_KEY_3=$GIT_CONFIG_VALUE_3\"\n");
    const std::string off = "4 filter.x.clean= filter.x.required=false\n";
    EXPECT_EQ(run({"diff", "--numstat"}), off);
    EXPECT_EQ(run_git_blocking(repo, {"status"}), off);
    // With the three kinds of variable unset, just the literal blanks and equals signs of the echo
    // remain.
    EXPECT_EQ(run({"log"}), " = =\n") << "a run that reads no work-tree file looks nothing up";
}

// The filter listing a work-tree read makes first is a run like any other.
TEST_F(FakeGit, EveryRunGetsTheCommonOptionsAndEnvironment) {
    write_file(repo / ".git" / "config", "[filter \"x\"]\n\tclean = run-me\n");
    // The variables go to a file because the output of a listing run is taken by the runner and
    // never reaches the test. That output is empty here, so no driver is turned off.
    scenario(
        "echo \"$LC_ALL|$GIT_TERMINAL_PROMPT|$GIT_EDITOR|$GIT_MERGE_AUTOEDIT|$GIT_LITERAL_PATHSPECS|"
        "$GIT_OPTIONAL_LOCKS\" >> \"$dir/envs\"\n");
    ASSERT_TRUE(run({"status", "--porcelain=v2"}));
    ASSERT_TRUE(run({"diff", "--numstat"}));
    ASSERT_TRUE(run({"blame", "--porcelain", "--", "f"}));
    ASSERT_TRUE(run_git_blocking(repo, {"status"}));

    const std::string common = "-c core.quotePath=false -c core.fsmonitor=false -c log.showSignature=false ";
    const std::string listing = common + "config --show-scope --includes --name-only --get-regexp ^filter\\.";
    EXPECT_EQ(test::read_file(bin / "calls"),
              listing + "\n" + common + "status --porcelain=v2\n" +  //
                  listing + "\n" + common + "diff --no-ext-diff --no-textconv --numstat\n" + listing + "\n" + common +
                  "blame --no-textconv --porcelain -- f\n" + listing + "\n" + common + "status\n");
    std::string envs;
    // Four reads with one listing each make eight runs.
    for (int run = 0; run < 8; ++run) envs += "C|0|true|no|1|0\n";
    EXPECT_EQ(test::read_file(bin / "envs"), envs);
}

TEST_F(FakeGit, TimeLimitEndsTheWholeProcessGroup) {
    // The shell starts a sleep of its own and waits for it, so ending the shell alone would leave
    // the sleep running. The limit below gives the script time to write both process ids first.
    scenario("echo $$ > \"$dir/pid\"\nsleep 1000 &\necho $! > \"$dir/grandchild\"\nwait\n");
    const auto started = std::chrono::steady_clock::now();
    auto result = run_task([&] { return run_git_with_timeout(repo, {"fetch"}, 1500ms); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GitError::Kind::timeout);
    EXPECT_EQ(result.error().display(), "git operation timed out");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
    const pid_t child = std::atoi(test::read_file(bin / "pid").c_str());
    const pid_t grandchild = std::atoi(test::read_file(bin / "grandchild").c_str());
    // An empty pid file would read as 0, and kill with 0 addresses the test's own process group
    // and succeeds.
    ASSERT_GT(child, 0);
    // Signal 0 only asks whether the process exists. A child that has ended but was not waited for
    // still exists, so -1 means it was reaped.
    EXPECT_EQ(::kill(child, 0), -1) << "the child was reaped before Timeout was answered";
    // The grandchild was signalled with its group; its new parent reaps it.
    EXPECT_TRUE(test::eventually([&] { return test::process_gone(grandchild); }));
}

TEST_F(FakeGit, StartFailures) {
    path_env.set("PATH", (tmp.path() / "empty").string());
    auto missing = run({"status"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, GitError::Kind::git_not_found);
    EXPECT_EQ(missing.error().display(), "git binary not found");
    EXPECT_EQ(run_git_blocking(repo, {"status"}).error().display().rfind("Failed to run git: ", 0), 0u);

    path_env.set("PATH", bin.string());
    scenario("echo ok\n");
    // Here git can be found and the working directory cannot. The system reports both as a missing
    // file, yet this one must not come back as git_not_found.
    auto no_dir = run_task([&] { return run_git(tmp.path() / "no such dir", {"status"}); });
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().kind, GitError::Kind::other);
    EXPECT_EQ(no_dir.error().display().rfind("Failed to run git: ", 0), 0u) << no_dir.error().display();
}

TEST_F(FakeGit, SyncRunnerLogsLockFailures) {
    scenario(lock_busy);
    test::LogCapture log;
    auto result = run_git_sync(repo, {"add", "x"});
    ASSERT_FALSE(result);
    EXPECT_EQ(runs(), 1);
    // Comparing the whole log also proves that no retry line was written, in keeping with the
    // single run.
    EXPECT_EQ(log.all(), std::vector<std::string>{"[GIT_SYNC] `git add x` in " + repo.string() +
                                                  " hit index.lock: " + result.error().message});
}

class RealGit : public testing::Test {
protected:
    test::TempDir tmp;
    // The initializer uses tmp, so tmp has to be declared first.
    fs::path repo = test::init_repo(tmp.path() / "repo");
};

TEST_F(RealGit, OutputIsDecodedButOtherwiseUntouched) {
    write_file(repo / "ünï.txt", "u");
    // The byte 0xff is not valid UTF-8 and comes back as the replacement character, the three
    // bytes EF BF BD.
    write_file(repo / "bad\xff.txt", "b");
    EXPECT_EQ(run_task([&] {
                  return run_git(repo, {"status", "--porcelain"});
              }),
              "?? bad\xEF\xBF\xBD.txt\n?? ünï.txt\n");
    EXPECT_EQ(run_task([&] {
                  // The length is given because the text holds NULs: 10 bytes and a NUL for the
                  // first name, 9 and a NUL for the second, 21 together.
                  return run_git(repo, {"ls-files", "--others", "-z"});
              }),
              std::string("bad\xEF\xBF\xBD.txt\0ünï.txt\0", 21));
    EXPECT_EQ(run_task([&] { return run_git(repo, {"ls-files"}); }), "");
}

TEST_F(RealGit, LiteralPathspecs) {
    write_file(repo / "a.txt", "a");
    // As a pattern, * would also stage a.txt; taken literally it names this file alone.
    write_file(repo / "*", "star");
    ASSERT_TRUE(run_task([&] { return run_git(repo, {"add", "--", "*"}, RunOptions{.changes_repository = true}); }));
    EXPECT_EQ(test::git(repo, {"diff", "--cached", "--name-only"}), "*\n");
}

TEST_F(RealGit, StaleIndexLockIsRemovedOnlyByRunsThatChangeTheRepository) {
    write_file(repo / "a.txt", "a");
    const fs::path lock = repo / ".git" / "index.lock";
    write_file(lock, "");
    // Dates the lock an hour back, so that it counts as left behind and not as held by a running
    // git.
    const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), old, 0), 0);

    EXPECT_TRUE(run_task([&] { return run_git(repo, {"status", "--porcelain"}); }));
    EXPECT_TRUE(fs::exists(lock));

    test::LogCapture log;
    // The add needs the index lock for itself, so it can succeed only once the old file is gone.
    auto added = run_task([&] { return run_git(repo, {"add", "a.txt"}, RunOptions{.changes_repository = true}); });
    EXPECT_TRUE(added) << (added ? "" : added.error().display());
    EXPECT_EQ(log.all(), std::vector<std::string>{"[GIT_LOCK] removed stale index.lock in " + repo.string()});
    EXPECT_FALSE(fs::exists(lock));
}

TEST_F(RealGit, GitDirOfLinkedWorktreeAndRemoval) {
    test::commit_file(repo, "a.txt", "a");
    EXPECT_EQ(git_dir(repo), repo / ".git");
    // Outside a repository the answer is still a path, formed by adding .git, though nothing
    // exists there.
    EXPECT_EQ(git_dir(tmp.path()), tmp.path() / ".git");
    fs::create_directories(repo / "sub" / ".git");  // a folder named .git is no repository by itself
    EXPECT_EQ(git_dir(repo / "sub"), repo / ".git");
    {
        const fs::path other = test::init_repo(tmp.path() / "other");
        test::ScopedEnv env;
        env.set("GIT_DIR", (other / ".git").string());
        EXPECT_EQ(git_dir(repo), other / ".git");
    }
    const fs::path linked = tmp.path() / "linked";
    test::git(repo, {"worktree", "add", "-q", linked.string()});
    EXPECT_EQ(git_dir(linked), repo / ".git" / "worktrees" / "linked");

    // Git refuses to remove a worktree with untracked files unless forced, so success here means
    // the removal was forced.
    write_file(linked / "dirty.txt", "x");
    EXPECT_TRUE(run_task([&] { return worktree::remove_worktree(repo, linked); }));
    EXPECT_FALSE(fs::exists(linked));
    auto again = run_task([&] { return worktree::remove_worktree(repo, linked); });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, GitError::Kind::command_failed);
}

TEST_F(RealGit, ConflictedFiles) {
    const std::string names[] = {"plain.txt", "with \"quote\".txt"};
    for (const auto& name : names) test::commit_file(repo, name, "base\n");
    test::git(repo, {"checkout", "-q", "-b", "other"});
    for (const auto& name : names) test::commit_file(repo, name, "theirs\n");
    test::git(repo, {"checkout", "-q", "main"});
    for (const auto& name : names) test::commit_file(repo, name, "ours\n");
    EXPECT_NE(test::run_git_in(repo, {"merge", "-q", "other"}).code, 0);

    EXPECT_EQ(run_task([&] { return conflicted_files(repo); }), (std::vector<std::string>{"plain.txt", names[1]}));
    // Outside a repository git fails, and the caller gets an empty list instead of an error.
    EXPECT_EQ(run_task([&] { return conflicted_files(tmp.path()); }), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrova::git
