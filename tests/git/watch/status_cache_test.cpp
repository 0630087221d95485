/*
 * Checks the git status cache on its own and as the file listing uses it. A project has one record
 * of its own plus records for its submodules, and the path given to a lookup chooses between them.
 * The second test drives cached_git_letters against a real repository, where a miss asks git and
 * fills the cache that later calls read. The run helper turns each cache task into a plain value
 * to compare.
 */
#include "git/watch/status_cache.hpp"

#include <gtest/gtest.h>

#include "files/git_status_source.hpp"
#include "support/git_repo.hpp"
#include "support/io_threads.hpp"

namespace kestrova::git_watcher {
namespace {

namespace fs = std::filesystem;
using git::status::GitFileChange;
using git::status::GitStatus;

GitStatus with_unstaged(const std::string& path) {
    GitStatus status;
    status.is_repo = true;
    status.unstaged.push_back(GitFileChange{path, "M"});
    return status;
}

class StatusCache : public ::testing::Test {
protected:
    template <typename F>
    auto run(F make) {
        return kestrova::test::run_task(std::move(make));
    }
    std::optional<GitStatus> lookup(const std::string& project, std::optional<std::string> path) {
        return run([&] { return cache.lookup(project, path); });
    }

    GitStatusCache cache;
    kestrova::test::TempDir tmp;
};

TEST_F(StatusCache, SubmoduleRecordsLiveBesideTheProjectsOwn) {
    EXPECT_EQ(lookup("/p", std::nullopt), std::nullopt);
    run([&] { return cache.store_submodule_status("/p", "libs/a", with_unstaged("inner.txt")); });
    EXPECT_EQ(lookup("/p", std::nullopt), GitStatus{}) << "created with the empty record";
    run([&] { return cache.store_status("/p", with_unstaged("outer.txt")); });

    EXPECT_EQ(lookup("/p", std::nullopt), with_unstaged("outer.txt"));
    EXPECT_EQ(lookup("/p", "libs/a"), with_unstaged("inner.txt"));
    // A path below the submodule gets the submodule's record. The match is by whole path
    // components: libs/ab merely shares the text libs/a, so it falls back to the project's record.
    EXPECT_EQ(lookup("/p", "libs/a/src"), with_unstaged("inner.txt"));
    EXPECT_EQ(lookup("/p", "libs/ab"), with_unstaged("outer.txt"));
    EXPECT_EQ(lookup("/other", "libs/a"), std::nullopt);
}

TEST_F(StatusCache, TheFileListingFillsAMissAndThenReadsTheCache) {
    const fs::path repo = kestrova::test::init_repo(tmp.path() / "repo");
    kestrova::test::commit_file(repo, "a.txt", "a\n");
    kestrova::test::write_file(repo / "a.txt", "changed\n");
    kestrova::test::write_file(repo / "dir/new.txt", "n\n");

    auto letters = run([&] { return files::cached_git_letters(cache, repo.string(), std::nullopt); });
    ASSERT_TRUE(letters.has_value());
    // The untracked dir/new.txt also marks its folder, so two changed files give three entries.
    EXPECT_EQ(*letters, (files::StatusMap{{"a.txt", "M"}, {"dir/new.txt", "?"}, {"dir", "?"}}));
    ASSERT_TRUE(lookup(repo.string(), std::nullopt).has_value());

    // A hit runs no git: what the cache holds is what the listing shows.
    run([&] { return cache.store_status(repo.string(), with_unstaged("elsewhere.txt")); });
    letters = run([&] { return files::cached_git_letters(cache, repo.string(), "dir"); });
    EXPECT_EQ(*letters, (files::StatusMap{{"elsewhere.txt", "M"}}));

    fs::create_directories(tmp.path() / "plain");
    EXPECT_EQ(run([&] { return files::cached_git_letters(cache, (tmp.path() / "plain").string(), std::nullopt); }),
              std::nullopt);
    // A folder that is no repository leaves no record behind, not even the empty one.
    EXPECT_EQ(lookup((tmp.path() / "plain").string(), std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kestrova::git_watcher
