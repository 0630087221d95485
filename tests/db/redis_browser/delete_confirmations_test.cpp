/*
 * Checks that a deletion token can be redeemed once, within sixty seconds of its issue.
 */
#include <gtest/gtest.h>

#include "db/redis_browser/delete_confirmations.hpp"

namespace kestrova::db::redis_browser {
namespace {

using namespace std::chrono_literals;

TEST(DeleteConfirmationsTest, TokensAreSingleUseAndLastSixtySeconds) {
    auto now = DeleteConfirmations::Clock::time_point{} + 1000s;
    // The lambda captures now by reference, so changing it moves the time the object sees, without
    // sleeping.
    DeleteConfirmations tokens([&] { return now; });

    const std::string used = tokens.issue();
    EXPECT_EQ(used.size(), 36u);
    EXPECT_TRUE(tokens.redeem(used));
    EXPECT_FALSE(tokens.redeem(used));
    EXPECT_FALSE(tokens.redeem("never-issued"));

    const std::string on_time = tokens.issue();
    const std::string late = tokens.issue();
    EXPECT_NE(on_time, late);
    // Exactly 60 s is still valid; one millisecond more is too late.
    now += 60s;
    EXPECT_TRUE(tokens.redeem(on_time));
    now += 1ms;
    EXPECT_FALSE(tokens.redeem(late));
    EXPECT_FALSE(tokens.redeem(late));
}

}  // namespace
}  // namespace kestrova::db::redis_browser
