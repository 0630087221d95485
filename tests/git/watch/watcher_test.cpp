/*
 * Tests the watcher through the events its subscribers receive, with real git commands as the
 * cause. A test picks an idle delay and poll period, subscribes, and usually waits for
 * last_commit, the end of the first refresh, before it changes anything. wait_event returns an
 * index that the next wait starts from, which keeps older events from satisfying a later
 * expectation. The cases cover shared watchers, changes seen through the git directory's watch or
 * by polling, submodules, network drives, and how a watcher ends.
 */
#include <gtest/gtest.h>

#include "watch_fixture.hpp"

namespace kestrova::git_watcher::test {
namespace {

namespace fs = std::filesystem;
using kestrova::test::commit_file;
using kestrova::test::git;
using kestrova::test::write_file;

// The index of the first event from `from` on whose data satisfies `match`.
std::optional<std::size_t> wait_event(
    EventLog& log, const std::string& type, std::size_t from,
    const std::function<bool(const Json&)>& match = [](const Json&) { return true; }) {
    std::optional<std::size_t> at;
    // The predicate rescans the log from the same start each time it is called, and the index of
    // the match is carried out through at. If the wait ends without a match, at is still empty.
    log.wait_for([&](const std::vector<Json>& events) {
        // The type is checked first, so match sees the data of events of the wanted type only.
        at = find_event(events, from, [&](const Json& e) { return is_type(e, type) && match(e["data"]); });
        return at.has_value();
    });
    return at;
}

// The result points into the given array and is valid only as long as that array; null means there
// is no such branch.
const Json* branch(const Json& branches, const std::string& name) {
    for (const auto& b : branches)
        if (b["name"] == name) return &b;
    return nullptr;
}

TEST_F(WatchTest, SubscriptionsShareOneWatcherAndEachStartsAFullRefresh) {
    auto first = subscribe("p1", repo_);
    auto status = wait_event(*first, "status", 0);
    ASSERT_TRUE(status);
    auto branches = wait_event(*first, "branches", *status);
    ASSERT_TRUE(branches);
    auto last = wait_event(*first, "last_commit", *branches);
    ASSERT_TRUE(last);
    const Json last_commit = first->items()[*last]["data"];
    EXPECT_EQ(last_commit["message"], "first");
    EXPECT_EQ(last_commit["refs"], Json::parse(R"(["HEAD -> main"])"));

    // A second subscription under the same id naming another folder joins the
    // first watcher and its folder.
    fs::create_directories(tmp_.path() / "elsewhere");
    auto second = subscribe("p1", tmp_.path() / "elsewhere");
    // One watcher with two subscribers shows that the id alone decides which watcher is joined.
    EXPECT_EQ(watcher_count(), 1u);
    EXPECT_EQ(subscriber_count("p1"), 2u);
    auto joined = wait_event(*second, "last_commit", 0, [](const Json& d) { return d["message"] == "first"; });
    EXPECT_TRUE(joined);
    // Starting one past the first last_commit makes this wait for the refresh that the second
    // subscription caused.
    EXPECT_TRUE(wait_event(*first, "last_commit", *last + 1)) << "the joining refresh reaches every receiver";
}

TEST_F(WatchTest, GitDirectoryChangesReachTheWatcher) {
    // With the fixture's first commit these make three, enough for a branch to be moved back
    // twice.
    commit_file(repo_, "b.txt", "two\n", "second");
    commit_file(repo_, "c.txt", "three\n", "third");
    auto log = subscribe("p1", repo_);  // polling every 30 s: what follows comes from the git directory's watch
    ASSERT_TRUE(wait_event(*log, "last_commit", 0));

    git(repo_, {"checkout", "-q", "-b", "feature"});
    auto checkout = wait_event(*log, "status", 0, [](const Json& d) { return d.value("branch", "") == "feature"; });
    ASSERT_TRUE(checkout);

    git(repo_, {"branch", "-q", "other"});
    // Setting the upstream changes only configuration; no branch moves and no file in the work
    // tree is touched.
    git(repo_, {"branch", "-q", "--set-upstream-to=main", "other"});
    auto tracking = wait_event(*log, "branches", *checkout, [](const Json& d) {
        const Json* other = branch(d, "other");
        return other && other->value("upstream", "") == "main";
    });
    ASSERT_TRUE(tracking);
    // Moving the same branch twice: both moves are reported.
    git(repo_, {"branch", "-q", "-f", "other", "HEAD~1"});
    auto once = wait_event(*log, "branches", *tracking,
                           [](const Json& d) { return branch(d, "other")->value("behind", -1) == 1; });
    ASSERT_TRUE(once);
    git(repo_, {"branch", "-q", "-f", "other", "HEAD~2"});
    EXPECT_TRUE(wait_event(*log, "branches", *once,
                           [](const Json& d) { return branch(d, "other")->value("behind", -1) == 2; }));
}

TEST_F(WatchTest, CommitsAndMovedUpstreamsShowInTheStatusByPolling) {
    use_registry(std::chrono::seconds(30), 1);
    git(repo_, {"branch", "-q", "base"});
    // The upstream is a local branch, so ahead counts can change without a remote.
    git(repo_, {"branch", "-q", "--set-upstream-to=base", "main"});
    auto log = subscribe("p1", repo_);
    ASSERT_TRUE(wait_event(*log, "last_commit", 0));
    write_file(repo_ / "a.txt", "edited\n");
    auto edited = wait_event(*log, "status", 0, [](const Json& d) { return d["unstaged"].size() == 1; });
    ASSERT_TRUE(edited);
    git(repo_, {"commit", "-qam", "edit"});
    auto committed = wait_event(*log, "status", *edited, [](const Json& d) {
        // The commit clears the one unstaged file and puts main one ahead of base, which still
        // points at the first commit.
        return d["unstaged"].empty() && d.value("upstream", "") == "base" && d["ahead"] == 1;
    });
    ASSERT_TRUE(committed);
    git(repo_, {"branch", "-q", "-f", "base", "HEAD"});
    // Status events from before the commit could show 0 ahead as well, so the search has to start
    // at the committed one.
    EXPECT_TRUE(wait_event(*log, "status", *committed, [](const Json& d) { return d["ahead"] == 0; }));
}

TEST_F(WatchTest, ChangesInsideASubmodule) {
    use_registry(std::chrono::seconds(30), 1);
    const fs::path lib = kestrova::test::init_repo(tmp_.path() / "lib");
    commit_file(lib, "lib.txt", "lib\n");
    git(repo_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "libs/a"});
    // Committing the added submodule leaves the parent clean, so the changes seen later come from
    // inside libs/a.
    git(repo_, {"commit", "-qm", "submodule"});
    auto log = subscribe("p1", repo_);
    ASSERT_TRUE(wait_event(*log, "last_commit", 0));

    write_file(repo_ / "libs/a/lib.txt", "changed\n");
    auto edited = wait_event(*log, "submodule_status", 0, [](const Json& d) {
        return d["path"] == "libs/a" && d["status"]["unstaged"].size() == 1;
    });
    ASSERT_TRUE(edited);
    git(repo_ / "libs/a", {"commit", "-qam", "inside"});
    EXPECT_TRUE(
        wait_event(*log, "submodule_status", *edited, [](const Json& d) { return d["status"]["unstaged"].empty(); }));
    // The parent's commit still records the old submodule commit, so committing inside cleans the
    // submodule but leaves libs/a as the parent's one unstaged path.
    EXPECT_TRUE(wait_event(*log, "status", *edited, [](const Json& d) {
        return d["unstaged"].size() == 1 && d["unstaged"][0]["path"] == "libs/a";
    })) << "the parent sees the submodule's new commit";
}

TEST_F(WatchTest, OnANetworkDriveOnlyPollingRuns) {
    use_registry(std::chrono::seconds(30), 1, true);
    auto first = subscribe("p1", repo_);
    // The warning is expected as the very first event, ahead of the first refresh.
    ASSERT_TRUE(first->wait_for([](const std::vector<Json>& events) { return !events.empty(); }));
    const Json warning = first->items()[0];
    EXPECT_EQ(warning["type"], "watch_warning");
    EXPECT_EQ(warning["data"]["message"],
              "Project is on a network filesystem \u2014 using poll-only mode for git status updates");
    ASSERT_TRUE(wait_event(*first, "last_commit", 0));
    auto second = subscribe("p1", repo_);
    auto joined = wait_event(*second, "last_commit", 0);
    ASSERT_TRUE(joined);
    // The warning goes out when the watcher starts; a subscriber that joins later does not get it.
    EXPECT_FALSE(find_event(second->items(), 0, [](const Json& e) { return is_type(e, "watch_warning"); }));

    // Without the git directory's watch a new branch shows only in a full
    // refresh, while the status still follows the work tree.
    git(repo_, {"checkout", "-q", "-b", "feature"});
    EXPECT_TRUE(
        wait_event(*second, "status", *joined, [](const Json& d) { return d.value("branch", "") == "feature"; }));
    // A refresh sends branches before last_commit, so a branches event after the joined index
    // would have to come from something other than the joining refresh. By now the checkout has
    // already shown in the status.
    EXPECT_FALSE(find_event(second->items(), *joined, [](const Json& e) { return is_type(e, "branches"); }));
}

TEST_F(WatchTest, ADeletedRepositoryEndsItsWatcher) {
    use_registry(std::chrono::seconds(30), 1);
    auto log = subscribe("p1", repo_);
    ASSERT_TRUE(wait_event(*log, "last_commit", 0));
    fs::remove_all(repo_);
    ASSERT_TRUE(log->wait_finished());
    // The watcher has already left the registry by the time its channel closes, so this needs no
    // waiting. The missing subscriber count means no watcher, as opposed to 0 for an idle one.
    EXPECT_EQ(watcher_count(), 0u);
    EXPECT_EQ(subscriber_count("p1"), std::nullopt);
}

TEST_F(WatchTest, AnIdleWatcherIsRemovedAndTheNextSubscriptionStartsAfresh) {
    // The short idle delay triggers the removal, while the 30 s poll period keeps polling out of
    // the way.
    use_registry(std::chrono::milliseconds(50), 30);
    auto first = subscribe("p1", repo_);
    ASSERT_TRUE(wait_event(*first, "last_commit", 0));
    release("p1");
    ASSERT_TRUE(first->wait_finished()) << "the watcher stops once idle";
    EXPECT_EQ(watcher_count(), 0u);

    auto second = subscribe("p1", repo_);
    EXPECT_TRUE(wait_event(*second, "last_commit", 0));
    // A count of 1 shows that nothing was carried over from the removed watcher.
    EXPECT_EQ(subscriber_count("p1"), 1u);
}

TEST_F(WatchTest, ASubscriptionWhileIdleKeepsTheWatcher) {
    // An idle delay of one hour cannot run out during the test, so the watcher is still there when
    // the second subscription arrives.
    use_registry(std::chrono::hours(1), 30);
    auto first = subscribe("p1", repo_);
    ASSERT_TRUE(wait_event(*first, "last_commit", 0));
    release("p1");
    // The count is 0 and not empty: the watcher has no subscribers but is still registered.
    EXPECT_EQ(subscriber_count("p1"), 0u);
    auto second = subscribe("p1", repo_);
    EXPECT_EQ(subscriber_count("p1"), 1u);
    EXPECT_TRUE(wait_event(*second, "last_commit", 0));
    // The first refresh fills indexes 0 to 2 with status, branches and last_commit, so a status
    // from 3 on belongs to a later refresh. It reaches the first log because release lowers the
    // count without closing that receiver.
    EXPECT_TRUE(wait_event(*first, "status", 3)) << "the old channel is the new subscription's";
}

}  // namespace
}  // namespace kestrova::git_watcher::test
