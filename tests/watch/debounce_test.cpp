/*
 * Tests the two timed stages that events pass through: Debouncer holds events back until their
 * paths are quiet, and PendingChanges merges change batches and says when they are due. Both take
 * the current time as an argument, so the tests make up moments relative to t0 and never sleep.
 * Events go in through add and come out through take_ready or take, which also removes them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "watch/debouncer.hpp"
#include "watch/pending_changes.hpp"

namespace kestrova::watch {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

WatchEvent event(EventKind kind, std::initializer_list<const char*> paths) {
    WatchEvent e{kind, {}};
    for (auto p : paths) e.paths.emplace_back(p);
    return e;
}

// The kind is printed as its number, so the expected strings depend on the order of EventKind: 0
// is create, 2 modify_data, 4 rename and 5 rescan.
std::vector<std::string> described(const std::vector<WatchEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        std::string text = std::to_string(static_cast<int>(e.kind));
        for (const auto& p : e.paths) text += " " + p.string();
        out.push_back(text);
    }
    return out;
}

TEST(Debouncer, APathIsHandedOutOnceItHasBeenQuiet) {
    Debouncer debouncer(300ms, 1000, "/p");
    auto t0 = Clock::now();
    debouncer.add(event(EventKind::create, {"/p/a"}), t0);
    debouncer.add(event(EventKind::modify_data, {"/p/a"}), t0 + 200ms);
    debouncer.add(event(EventKind::create, {"/p/b"}), t0 + 100ms);

    // At 450 ms b has been quiet for 350 ms, but a only for 250 ms, counted from its second event.
    EXPECT_THAT(described(debouncer.take_ready(t0 + 450ms)), ::testing::ElementsAre("0 /p/b"));  // a is not quiet yet
    EXPECT_EQ(debouncer.size(), 2u);
    EXPECT_TRUE(debouncer.take_ready(t0 + 480ms).empty());
    // The limit is inclusive: 200 ms + 300 ms = 500 ms. The older create waited for the later
    // modification of the same path, and both come out in order.
    auto a = debouncer.take_ready(t0 + 500ms);
    EXPECT_THAT(described(a), ::testing::ElementsAre("0 /p/a", "2 /p/a"));
    EXPECT_TRUE(debouncer.empty());
}

TEST(Debouncer, RepeatsCollapseAndRenamesWaitForBothEnds) {
    Debouncer debouncer(300ms, 1000, "/p");
    auto t0 = Clock::now();
    for (int i = 0; i < 50; ++i) debouncer.add(event(EventKind::modify_data, {"/p/log"}), t0 + i * 1ms);
    debouncer.add(event(EventKind::rename, {"/p/old", "/p/new"}), t0);
    debouncer.add(event(EventKind::modify_data, {"/p/new"}), t0 + 250ms);
    // The 50 repeats count as one event, next to the rename and the modification of /p/new.
    EXPECT_EQ(debouncer.size(), 3u);
    // The last repeat came at 49 ms, so the log is ready from 349 ms. The rename is older but has
    // to wait, because /p/new was touched at 250 ms and is quiet only from 550 ms.
    EXPECT_THAT(described(debouncer.take_ready(t0 + 400ms)), ::testing::ElementsAre("2 /p/log"));
    EXPECT_THAT(described(debouncer.take_ready(t0 + 600ms)), ::testing::ElementsAre("4 /p/old /p/new", "2 /p/new"));
}

TEST(Debouncer, TooManyPendingEventsBecomeOneRescan) {
    Debouncer debouncer(300ms, 10, "/p");
    auto t0 = Clock::now();
    for (int i = 0; i < 25; ++i) debouncer.add(event(EventKind::create, {("/p/f" + std::to_string(i)).c_str()}), t0);
    auto ready = debouncer.take_ready(t0 + 1s);
    ASSERT_FALSE(ready.empty());
    // 25 events against a limit of 10 give a rescan of the root. Other events may follow it, so
    // only the front and the total are checked.
    EXPECT_EQ(described(ready).front(), "5 /p");
    EXPECT_LE(ready.size(), 10u);
}

ChangeBatch changes(std::initializer_list<const char*> paths, ChangeKind kind = ChangeKind::created) {
    ChangeBatch batch;
    for (auto p : paths) batch.changes.push_back(EntryChange{.path = p, .name = p, .kind = kind});
    return batch;
}

TEST(PendingChanges, SmallBatchesGoOutAfter300ms) {
    PendingChanges pending;
    auto t0 = Clock::now();
    pending.add(changes({"a"}), t0);
    EXPECT_EQ(*pending.flush_at(), t0 + 300ms);
    pending.add(ChangeBatch{.modified_paths = {"m"}}, t0 + 200ms);
    // Each addition with content restarts the wait: 200 ms + 300 ms = 500 ms.
    EXPECT_EQ(*pending.flush_at(), t0 + 500ms);
    pending.add(ChangeBatch{}, t0 + 400ms);  // an empty result changes nothing
    EXPECT_EQ(*pending.flush_at(), t0 + 500ms);
}

TEST(PendingChanges, LargeBatchesWaitASecondButNeverPastTwo) {
    PendingChanges pending;
    auto t0 = Clock::now();
    pending.add(changes({"a", "b", "c", "d"}), t0);
    // Four changes are enough for the long wait of one second.
    EXPECT_EQ(*pending.flush_at(), t0 + 1s);
    pending.add(changes({"e"}), t0 + 900ms);
    EXPECT_EQ(*pending.flush_at(), t0 + 1900ms);
    pending.add(changes({"f"}), t0 + 1500ms);
    // 1500 ms + 1 s would be 2500 ms, but the wait is capped at two seconds after the first
    // addition.
    EXPECT_EQ(*pending.flush_at(), t0 + 2s);
    ASSERT_TRUE(pending.take());
    EXPECT_FALSE(pending.flush_at());
    pending.add(changes({"g"}), t0 + 5s);
    // Taking the batch also resets the size and the start of the cap, so a single change is back
    // to the short wait.
    EXPECT_EQ(*pending.flush_at(), t0 + 5300ms);
}

TEST(PendingChanges, MergingKeepsTheLatestRecordPerPath) {
    PendingChanges pending;
    auto t0 = Clock::now();
    pending.add(changes({"x", "y"}), t0);
    pending.add(ChangeBatch{.affected_dirs = {"src/app", "src"}, .modified_paths = {"m2", "m1"}}, t0);
    pending.add(changes({"x"}, ChangeKind::deleted), t0);
    pending.add(ChangeBatch{.affected_dirs = {"srcx"}, .modified_paths = {"m1"}}, t0);
    auto batch = pending.take();
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->changes.size(), 2u);
    // The newer record for x replaces the old one and moves to the end, behind y.
    EXPECT_EQ(batch->changes[0].path, "y");
    EXPECT_EQ(batch->changes[1].path, "x");
    EXPECT_EQ(batch->changes[1].kind, ChangeKind::deleted);
    // src/app is covered by src, but srcx is not: folding has to compare whole path parts, not
    // just leading characters.
    EXPECT_THAT(batch->affected_dirs, ::testing::ElementsAre("src", "srcx"));
    EXPECT_THAT(batch->modified_paths, ::testing::ElementsAre("m1", "m2"));
    EXPECT_FALSE(pending.take());
}

}  // namespace
}  // namespace kestrova::watch
