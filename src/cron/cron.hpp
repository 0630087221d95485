#pragma once

#include <bitset>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::cron {

// A cron expression read with seconds first and an optional year:
//   second minute hour day-of-month month day-of-week [year]
// with "*", lists, ranges, steps, "?" for the two day fields, three-letter
// month and day names (day of week 1 = Sunday ... 7 = Saturday), and the
// shorthands @yearly, @monthly, @weekly, @daily and @hourly. A time matches
// when every field matches, both day fields included.
struct Schedule {
    std::bitset<60> seconds;
    std::bitset<60> minutes;
    std::bitset<24> hours;
    std::bitset<32> days_of_month;  // 1..31
    std::bitset<13> months;         // 1..12
    std::bitset<8> days_of_week;    // 1..7, 1 = Sunday
    std::bitset<131> years;         // 1970..2100, bit 0 = 1970

    static constexpr int first_year = 1970;
    static constexpr int last_year = 2100;
};

// A text the parser refuses, kept as it was passed in.
struct CronError {
    std::string text;

    // "Invalid cron expression: " and the text.
    std::string message() const { return "Invalid cron expression: " + text; }
};

std::expected<Schedule, CronError> parse(std::string_view text);

// A claw schedule's text, read one way for checking, firing and the next run:
// five fields become "0 <fields> *", six fields "<fields> *", any other text
// is parsed as given. The refusal names the text as it was passed in.
std::expected<Schedule, CronError> parse_claw_cron(std::string_view text);
std::expected<void, CronError> validate_claw_cron(std::string_view text);

// The first whole second strictly after `after` that matches, read in the
// process's local time zone; nullopt when none is left (past the last year).
// A local time that a clock change skips never matches.
std::optional<std::chrono::system_clock::time_point> next_fire(const Schedule& schedule,
                                                               std::chrono::system_clock::time_point after);

// The next fire time of a claw schedule's text as RFC 3339 in UTC
// ("2026-03-06T09:00:00+00:00"); nullopt for a refused text or no time left.
std::optional<std::string> next_run_time(std::string_view text, std::chrono::system_clock::time_point now);

}  // namespace kestrova::cron
