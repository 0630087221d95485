/*
 * Exercises the slot that keeps refreshes of one target from overlapping: try_start either claims
 * an idle slot or records the request, and the running side calls next_run after each run until it
 * gets nothing, which frees the slot.
 */
#include "git/watch/refresh_slots.hpp"

#include <gtest/gtest.h>

namespace kestrova::git_watcher {
namespace {

TEST(RefreshSlot, RequestsDuringARunCollapseIntoOneRerunOfTheLargestKind) {
    RefreshSlot slot;
    ASSERT_TRUE(slot.try_start(RefreshKind::full));
    EXPECT_FALSE(slot.try_start(RefreshKind::status));
    EXPECT_FALSE(slot.try_start(RefreshKind::status));
    EXPECT_FALSE(slot.try_start(RefreshKind::status));
    // Three recorded requests give one rerun, and the kind of the finished first run, full, does
    // not carry over.
    EXPECT_EQ(slot.next_run(), RefreshKind::status);
    EXPECT_EQ(slot.next_run(), std::nullopt);
    EXPECT_TRUE(slot.try_start(RefreshKind::refs)) << "the slot is idle again";
}

TEST(RefreshSlot, KindsMergeByTheLargerValueNotIntoFull) {
    RefreshSlot slot;
    ASSERT_TRUE(slot.try_start(RefreshKind::status));
    EXPECT_FALSE(slot.try_start(RefreshKind::refs));
    EXPECT_FALSE(slot.try_start(RefreshKind::status));
    EXPECT_EQ(slot.next_run(), RefreshKind::status);
    // A request recorded while the rerun runs gets its own rerun.
    EXPECT_FALSE(slot.try_start(RefreshKind::refs));
    EXPECT_EQ(slot.next_run(), RefreshKind::refs);
    EXPECT_EQ(slot.next_run(), std::nullopt);
}

// Equal targets share a slot; no target means the repository itself.
TEST(RefreshSlots, OneSlotPerTarget) {
    RefreshSlots slots;
    EXPECT_EQ(slots.slot(std::nullopt), slots.slot(std::nullopt));
    EXPECT_EQ(slots.slot("libs/a"), slots.slot("libs/a"));
    EXPECT_NE(slots.slot("libs/a"), slots.slot(std::nullopt));
}

}  // namespace
}  // namespace kestrova::git_watcher
