// The cron expressions that claw schedules may hold.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "cron/cron.hpp"
#include "support/scoped_env.hpp"

using namespace kestrova::cron;

namespace {

// Folds both outcomes into one string, "ok" or the full error message, so a single EXPECT_EQ can
// tell acceptance, refusal and wrong wording apart.
std::string check(std::string_view text) {
    auto r = validate_claw_cron(text);
    return r ? "ok" : r.error().message();
}

// Lists the positions of the set bits in ascending order. The offset turns a position back into
// the value it stands for: the years bitset starts at Schedule::first_year, so bit 0 with that
// offset reads as the first year.
template <std::size_t N>
std::vector<int> set_bits(const std::bitset<N>& b, int offset = 0) {
    std::vector<int> out;
    for (std::size_t i = 0; i < N; ++i)
        if (b[i]) out.push_back(int(i) + offset);
    return out;
}

}  // namespace

TEST(Cron, ClawCheckAcceptsTheUsualForms) {
    // The samples mix five, six and seven fields, macros, tabs, runs of spaces, outer blanks,
    // names in mixed case and `?` in a day field. "0 0 0 31 2 ?" passes although 31 February never
    // comes: the check looks at the form and at each field's range, not at whether a run will ever
    // happen.
    for (auto text : {"0 9 * * 1-5", "0 0 9 * * MON-FRI", "0 0 12 1 1 * 2030", "@daily", "@hourly", "@weekly",
                      "@monthly", "@yearly", "0   9 * * *", "0\t0\t9\t*\t*\t*", "0 0 0 31 2 ?", "*/15 * * * * ? *",
                      "0 0 8-18/2 * jan,Jul SUN", "  0 9 * * *  ", "0 0 9 * * sunday"})
        EXPECT_EQ(check(text), "ok") << text;
}

TEST(Cron, ClawCheckRefusals) {
    // Many entries sit one step outside a limit: 60 for seconds and minutes, 24 for hours, 0 and
    // 32 for days, 13 for months. Weekdays run from 1 (Sunday) to 7, so 0 and 8 fail, and FRI-MON
    // fails because 6-2 runs backwards. Macros are case-sensitive. The expected message repeats
    // the text untrimmed, outer blanks and tabs included.
    for (auto text : {"",
                      " ",
                      "* * * *",
                      "60 * * * * *",
                      "0 60 * * * *",
                      "0 0 24 * * *",
                      "0 0 0 0 * *",
                      "0 0 0 32 * *",
                      "0 0 0 * 13 *",
                      "0 0 9 * * 0",
                      "0 0 9 * * 8",
                      "0 0 9 * * MON-XYZ",
                      "0 0 9 * * FRI-MON",
                      "*/0 * * * * *",
                      "5-1 * * * * *",
                      "0 0 12 1 1 * 1969",
                      "0 0 12 1 1 * 2101",
                      "? * * * * *",
                      "0 0 9 * JAN-DEC/0 *",
                      "0 0 12 1 1 * 2030 x",
                      "@Daily",
                      "@daily x",
                      "0 0 12 ? ? *",
                      "0 0 9 * * MON,",
                      "99999999999 * * * * *",
                      "  0 9\t* *  "})
        EXPECT_EQ(check(text), "Invalid cron expression: " + std::string(text)) << text;
}

TEST(Cron, FieldsMeanWhatTheySay) {
    // The seven fields are second, minute, hour, day of month, month, day of week and year, in
    // that order.
    auto s = parse("*/15 5/20 8-18/5 1,15 JAN,jul 1-7/2 2030-2032");
    ASSERT_TRUE(s);
    EXPECT_EQ(set_bits(s->seconds), (std::vector<int>{0, 15, 30, 45}));
    // A start without an end runs to the field's maximum: 5, 25, 45, and the next step, 65, is
    // past 59.
    EXPECT_EQ(set_bits(s->minutes), (std::vector<int>{5, 25, 45}));
    // The end of a range counts when a step lands on it: 8, 13, 18.
    EXPECT_EQ(set_bits(s->hours), (std::vector<int>{8, 13, 18}));
    EXPECT_EQ(set_bits(s->days_of_month), (std::vector<int>{1, 15}));
    EXPECT_EQ(set_bits(s->months), (std::vector<int>{1, 7}));
    // The step is counted from the start of the range, so 1-7/2 gives Sunday, Tuesday, Thursday
    // and Saturday.
    EXPECT_EQ(set_bits(s->days_of_week), (std::vector<int>{1, 3, 5, 7}));
    EXPECT_EQ(set_bits(s->years, Schedule::first_year), (std::vector<int>{2030, 2031, 2032}));

    auto weekly = parse("@weekly");
    ASSERT_TRUE(weekly);
    EXPECT_EQ(set_bits(weekly->days_of_week), (std::vector<int>{1}));
    // With no year given, every year the schedule can hold is set: 1970 to 2100 inclusive is 131
    // years.
    EXPECT_EQ(weekly->years.count(), 131u);
}

TEST(Cron, FiveFieldsReadWithSecondZero) {
    // Compares two expressions field by field. Both must parse, so two refused texts count as
    // different, not as equal.
    auto same = [](std::string_view a, std::string_view b) {
        auto x = parse_claw_cron(a), y = parse_claw_cron(b);
        return x && y && x->seconds == y->seconds && x->minutes == y->minutes && x->hours == y->hours &&
               x->days_of_month == y->days_of_month && x->months == y->months && x->days_of_week == y->days_of_week &&
               x->years == y->years;
    };
    EXPECT_TRUE(same("0 9 * * 1-5", "0 0 9 * * 1-5"));
    EXPECT_TRUE(same("0   9 *\t* *", "0 0 9 * * *"));
    // A missing seventh field means the same as `*` in the year.
    EXPECT_TRUE(same("0 0 9 * * MON-FRI", "0 0 9 * * MON-FRI *"));
    EXPECT_TRUE(same("@daily", "0 0 0 * * *"));
}

TEST(Cron, NextRunInTheLocalZoneAnsweredInUtc) {
    struct Case {
        const char* zone;
        const char* now;  // UTC
        const char* text;
        std::optional<std::string> next;
    };
    // 2026-03-05 is a Thursday; New York moves to summer time at 02:00 on 2026-03-08.
    const std::vector<Case> cases = {
        {"UTC", "2026-03-05T10:30:00", "0 0 9 * * MON-FRI", "2026-03-06T09:00:00+00:00"},
        {"UTC", "2026-03-05T10:30:00", "0 9 * * 1-5", "2026-03-08T09:00:00+00:00"},  // 1 is Sunday
        {"UTC", "2026-03-05T10:30:00", "*/15 * * * * *", "2026-03-05T10:30:15+00:00"},
        {"UTC", "2026-03-05T10:30:00", "30 10 * * *", "2026-03-06T10:30:00+00:00"},  // strictly after now
        {"UTC", "2026-03-05T10:30:00", "0 0 12 1 1 * 2030", "2030-01-01T12:00:00+00:00"},
        {"UTC", "2026-03-05T10:30:00", "0 0 12 1 1 * 2020", std::nullopt},
        {"UTC", "2026-03-05T10:30:00", "0 0 0 31 2 ?", std::nullopt},
        {"UTC", "2026-03-05T10:30:00", "not cron", std::nullopt},
        {"Europe/Berlin", "2026-03-05T10:30:00", "0 0 9 * * MON-FRI", "2026-03-06T08:00:00+00:00"},
        {"Europe/Berlin", "2026-03-05T10:30:00", "@daily", "2026-03-05T23:00:00+00:00"},
        {"America/New_York", "2026-03-05T10:30:00", "@daily", "2026-03-06T05:00:00+00:00"},
        {"America/New_York", "2026-03-07T12:00:00", "0 30 2 * * *", "2026-03-09T06:30:00+00:00"},  // 02:30 skipped
    };
    // Fields are matched in the case's zone and the answer is given in UTC: 09:00 in Berlin in
    // March is 08:00 UTC. In the last case 02:30 does not exist on 8 March in New York, so the run
    // moves to 9 March, when 02:30 summer time is 06:30 UTC.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.now + " " + c.text);
        kestrova::test::ScopedEnv zone("TZ", c.zone);
        // The C library keeps its own copy of the zone, so it must be told to read TZ again after
        // the variable changes.
        tzset();
        std::tm tm{};
        strptime(c.now, "%Y-%m-%dT%H:%M:%S", &tm);
        auto now = std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(250);
        EXPECT_EQ(next_run_time(c.text, now), c.next);
    }
    // Runs after the last ScopedEnv has left its scope, so the library's zone follows the
    // environment again and not the last case.
    tzset();
}
