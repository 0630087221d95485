/*
 * Checks that the raw log switch accepts only the exact text 1, and rejects near misses, empty
 * text and null.
 */
#include <gtest/gtest.h>

#include "acp_manager/raw_log.hpp"

namespace kestrova::acp_manager::test {
namespace {

TEST(RawLog, OnlyExactlyOneTurnsItOn) {
    EXPECT_TRUE(raw_log_value_enabled("1"));
    for (const char* value : {"true", "01", "1 ", " 1", "yes", ""}) EXPECT_FALSE(raw_log_value_enabled(value)) << value;
    EXPECT_FALSE(raw_log_value_enabled(nullptr));
}

}  // namespace
}  // namespace kestrova::acp_manager::test
