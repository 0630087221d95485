// The cron expressions that claw schedules may hold.

#include <gtest/gtest.h>

#include "cron/cron.hpp"

using namespace kestrova::cron;

namespace {

std::string check(std::string_view text) {
    auto r = validate_claw_cron(text);
    return r ? "ok" : r.error();
}

template <std::size_t N>
std::vector<int> set_bits(const std::bitset<N>& b, int offset = 0) {
    std::vector<int> out;
    for (std::size_t i = 0; i < N; ++i)
        if (b[i]) out.push_back(int(i) + offset);
    return out;
}

}  // namespace

TEST(Cron, ClawCheckAcceptsTheUsualForms) {
    for (auto text : {"0 9 * * 1-5", "0 0 9 * * MON-FRI", "0 0 12 1 1 * 2030", "@daily", "@hourly", "@weekly",
                      "@monthly", "@yearly", "0   9 * * *", "0\t0\t9\t*\t*\t*", "0 0 0 31 2 ?", "*/15 * * * * ? *",
                      "0 0 8-18/2 * jan,Jul SUN", "  0 9 * * *  ", "0 0 9 * * sunday"})
        EXPECT_EQ(check(text), "ok") << text;
}

TEST(Cron, ClawCheckRefusals) {
    for (auto text : {"", " ", "* * * *", "60 * * * * *", "0 60 * * * *", "0 0 24 * * *", "0 0 0 0 * *",
                      "0 0 0 32 * *", "0 0 0 * 13 *", "0 0 9 * * 0", "0 0 9 * * 8", "0 0 9 * * MON-XYZ",
                      "0 0 9 * * FRI-MON", "*/0 * * * * *", "5-1 * * * * *", "0 0 12 1 1 * 1969", "0 0 12 1 1 * 2101",
                      "? * * * * *", "0 0 9 * JAN-DEC/0 *", "0 0 12 1 1 * 2030 x", "@Daily", "@daily x", "0 0 12 ? ? *",
                      "0 0 9 * * MON,", "99999999999 * * * * *"})
        EXPECT_EQ(check(text), "Invalid cron expression: Invalid expression: Invalid cron expression.") << text;
}

TEST(Cron, FieldsMeanWhatTheySay) {
    auto s = parse("*/15 5/20 8-18/5 1,15 JAN,jul 1-7/2 2030-2032");
    ASSERT_TRUE(s);
    EXPECT_EQ(set_bits(s->seconds), (std::vector<int>{0, 15, 30, 45}));
    EXPECT_EQ(set_bits(s->minutes), (std::vector<int>{5, 25, 45}));
    EXPECT_EQ(set_bits(s->hours), (std::vector<int>{8, 13, 18}));
    EXPECT_EQ(set_bits(s->days_of_month), (std::vector<int>{1, 15}));
    EXPECT_EQ(set_bits(s->months), (std::vector<int>{1, 7}));
    EXPECT_EQ(set_bits(s->days_of_week), (std::vector<int>{1, 3, 5, 7}));
    EXPECT_EQ(set_bits(s->years, Schedule::first_year), (std::vector<int>{2030, 2031, 2032}));

    auto weekly = parse("@weekly");
    ASSERT_TRUE(weekly);
    EXPECT_EQ(set_bits(weekly->days_of_week), (std::vector<int>{1}));
    EXPECT_EQ(weekly->years.count(), 131u);
}

TEST(Cron, SchedulerPattern) {
    EXPECT_EQ(scheduler_pattern("0 9 * * 1-5"), "0 0 9 * * 1-5");
    EXPECT_EQ(scheduler_pattern("0   9 *\t* *"), "0 0 9 * * *");
    EXPECT_EQ(scheduler_pattern("0 0 9 * * MON-FRI"), "0 0 9 * * MON-FRI");
    EXPECT_EQ(scheduler_pattern("@daily"), "@daily");
}
