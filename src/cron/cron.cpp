/*
 * Parses cron expressions into sets of allowed values and searches for the next local time that
 * lies in all of them. parse takes the long form that starts with seconds, while parse_claw_cron
 * first widens five or six fields to that form; validation and next_run_time go through the
 * latter. Within Parser, schedule reads one field after another, field gathers the values of a
 * list and item expands one entry of it. next_fire works on a parsed schedule in the process's
 * local time zone.
 */
#include "cron/cron.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/time.hpp"
#include "util/ascii_text.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::cron {

namespace {

enum class FieldKind { second, minute, hour, day_of_month, month, day_of_week, year };

struct Range {
    std::uint32_t min;
    std::uint32_t max;
};

// The inclusive bounds that item checks numbers against and that "*" expands to. Days of the week
// run from 1 to 7, so 0 is rejected.
Range range_of(FieldKind k) {
    switch (k) {
    case FieldKind::second:
    case FieldKind::minute: return {0, 59};
    case FieldKind::hour: return {0, 23};
    case FieldKind::day_of_month: return {1, 31};
    case FieldKind::month: return {1, 12};
    case FieldKind::day_of_week: return {1, 7};
    case FieldKind::year: return {Schedule::first_year, Schedule::last_year};
    }
    return {0, 0};
}

// The position in the table plus one is the field's value: "mar" is 3, "sun" is 1 and "sat" is 7.
// For fields other than month and day of week the answer is empty, which makes a name there a
// parse error.
std::optional<std::uint32_t> name_value(FieldKind k, std::string_view name) {
    static constexpr std::array<std::string_view, 12> months3 = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
    static constexpr std::array<std::string_view, 12> months = {"january",   "february", "march",    "april",
                                                                "may",       "june",     "july",     "august",
                                                                "september", "october",  "november", "december"};
    static constexpr std::array<std::string_view, 7> days3 = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    static constexpr std::array<std::string_view, 7> days = {"sunday",   "monday", "tuesday", "wednesday",
                                                             "thursday", "friday", "saturday"};
    if (k == FieldKind::month) {
        for (std::size_t i = 0; i < 12; ++i)
            if (util::ascii_iequals(name, months3[i]) || util::ascii_iequals(name, months[i]))
                return std::uint32_t(i + 1);
    } else if (k == FieldKind::day_of_week) {
        for (std::size_t i = 0; i < 7; ++i)
            if (util::ascii_iequals(name, days3[i]) || util::ascii_iequals(name, days[i])) return std::uint32_t(i + 1);
    }
    return std::nullopt;
}

// A recursive-descent reader of the expression. Numbers and names may carry
// white space around them, and a field ends where its list ends, as in the
// usual cron grammar of this dialect.
class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    // Reads six or seven fields, from second up to day of week and then the optional year. out is
    // filled as the fields are read, so after false it may hold part of a schedule and must not be
    // used.
    bool schedule(Schedule& out) {
        static constexpr std::pair<std::string_view, std::string_view> shorthands[] = {{"@yearly", "0 0 0 1 1 * *"},
                                                                                       {"@monthly", "0 0 0 1 * * *"},
                                                                                       {"@weekly", "0 0 0 * * 1 *"},
                                                                                       {"@daily", "0 0 0 * * * *"},
                                                                                       {"@hourly", "0 0 * * * * *"}};
        // The match is exact, so "@Daily" falls through to the field reader and fails there. No
        // longhand starts with "@", so the recursion goes one level deep.
        for (auto [name, longhand] : shorthands)
            if (s_ == name) return Parser(longhand).schedule(out);

        std::vector<std::uint32_t> values;
        if (!field(FieldKind::second, values)) return false;
        fill(out.seconds, values, 0);
        if (!field(FieldKind::minute, values)) return false;
        fill(out.minutes, values, 0);
        if (!field(FieldKind::hour, values)) return false;
        fill(out.hours, values, 0);
        if (!field(FieldKind::day_of_month, values)) return false;
        fill(out.days_of_month, values, 0);
        if (!field(FieldKind::month, values)) return false;
        fill(out.months, values, 0);
        if (!field(FieldKind::day_of_week, values)) return false;
        fill(out.days_of_week, values, 0);
        skip_ws();
        if (at_end()) {
            out.years.set();
            return true;
        }
        if (!field(FieldKind::year, values)) return false;
        fill(out.years, values, Schedule::first_year);
        skip_ws();
        return at_end();
    }

private:
    // The offset puts the first allowed year on bit 0; the other fields use the value itself as
    // the bit. A value repeated in a list just sets its bit again. bitset::set throws on a
    // position out of range, so values must have passed the checks in item.
    template <std::size_t N>
    static void fill(std::bitset<N>& bits, const std::vector<std::uint32_t>& values, std::uint32_t offset) {
        bits.reset();
        for (auto v : values) bits.set(v - offset);
    }

    bool at_end() const { return i_ >= s_.size(); }
    void skip_ws() {
        while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
    }
    bool take(char c) {
        if (at_end() || s_[i_] != c) return false;
        ++i_;
        return true;
    }

    std::optional<std::uint32_t> ordinal() {
        // White space is skipped on both sides of the number, which is why "1 , 2" is a single
        // list. "* , 2" fails, because nothing skips the space after the star and the next field
        // then starts at the comma.
        skip_ws();
        const std::size_t start = i_;
        while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        if (i_ == start) return std::nullopt;
        std::uint32_t v = 0;
        auto [p, ec] = std::from_chars(s_.data() + start, s_.data() + i_, v);
        if (ec != std::errc()) return std::nullopt;
        skip_ws();
        return v;
    }

    std::optional<std::string_view> name() {
        skip_ws();
        const std::size_t start = i_;
        while (!at_end() && ((s_[i_] >= 'a' && s_[i_] <= 'z') || (s_[i_] >= 'A' && s_[i_] <= 'Z'))) ++i_;
        if (i_ == start) return std::nullopt;
        std::string_view n = s_.substr(start, i_ - start);
        skip_ws();
        return n;
    }

    // One item of a field's list: "*", "?", a number, a name, a range of either,
    // each optionally followed by "/step".
    bool item(FieldKind k, std::vector<std::uint32_t>& out) {
        const Range r = range_of(k);
        std::uint32_t from = r.min;
        std::uint32_t to = r.max;
        bool single_point = false;
        // Keeps the full range set above; "?" means the same as "*" but is taken only in the two
        // day fields.
        if (take('*') || ((k == FieldKind::day_of_month || k == FieldKind::day_of_week) && take('?'))) {
        } else if (auto a = ordinal()) {
            from = *a;
            if (take('-')) {
                auto b = ordinal();
                if (!b) return false;
                to = *b;
            } else {
                single_point = true;
                to = from;
            }
            // A range may not run backwards, so "22-2" for hours is refused rather than wrapped
            // past midnight.
            if (from < r.min || from > r.max || to < r.min || to > r.max || from > to) return false;
        } else if (auto a = name()) {
            auto av = name_value(k, *a);
            if (!av) return false;
            // A name leaves single_point false, so "MON/2" gives just 2, while "2/2" gives 2, 4
            // and 6.
            from = to = *av;
            if (take('-')) {
                auto b = name();
                if (!b) return false;
                auto bv = name_value(k, *b);
                if (!bv || *bv < from) return false;
                to = *bv;
            }
        } else {
            return false;
        }
        std::uint32_t step = 1;
        if (take('/')) {
            auto st = ordinal();
            if (!st || *st == 0) return false;
            step = *st;
            // "5/15" runs from 5 to the end of the field.
            if (single_point) to = r.max;
        }
        // The counter has 64 bits because a 32-bit one could wrap with a huge step: 5 + 4294967295
        // would come out as 4, back inside the range. For minutes, "10-30/10" gives 10, 20 and 30.
        for (std::uint64_t v = from; v <= to; v += step) out.push_back(std::uint32_t(v));
        return true;
    }

    bool field(FieldKind k, std::vector<std::uint32_t>& out) {
        out.clear();
        skip_ws();
        if (!item(k, out)) return false;
        while (take(',')) {
            if (!item(k, out)) return false;
        }
        skip_ws();
        return true;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

std::vector<std::string_view> split_fields(std::string_view s) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < s.size()) {
        if (std::size_t w = text::white_space_length(s, i)) {
            i += w;
            continue;
        }
        const std::size_t start = i;
        while (i < s.size() && text::white_space_length(s, i) == 0) ++i;
        fields.push_back(s.substr(start, i - start));
    }
    return fields;
}

std::string join(const std::vector<std::string_view>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out.push_back(' ');
        out.append(fields[i]);
    }
    return out;
}

}  // namespace

std::expected<Schedule, CronError> parse(std::string_view text) {
    Schedule s;
    if (!Parser(text).schedule(s)) return std::unexpected(CronError{std::string(text)});
    return s;
}

std::expected<Schedule, CronError> parse_claw_cron(std::string_view text) {
    auto fields = split_fields(text);
    std::string expression;
    if (fields.size() == 5)
        expression = "0 " + join(fields) + " *";
    else if (fields.size() == 6)
        expression = join(fields) + " *";
    else
        expression = std::string(text);
    auto parsed = parse(expression);
    // The error carries the caller's own text, not the widened expression.
    if (!parsed) return std::unexpected(CronError{std::string(text)});
    return *parsed;
}

std::expected<void, CronError> validate_claw_cron(std::string_view text) {
    auto parsed = parse_claw_cron(text);
    if (!parsed) return std::unexpected(parsed.error());
    return {};
}

// Finds the next match strictly later than `after` by walking calendar days, then the hours,
// minutes and seconds that are set. Day of month and day of week must both match, so "0 0 0 13 *
// FRI" fires only on a Friday the 13th.
std::optional<std::chrono::system_clock::time_point> next_fire(const Schedule& schedule,
                                                               std::chrono::system_clock::time_point after) {
    using namespace std::chrono;
    // The fraction is dropped before the second is added: after 12:00:00.4 the search starts at
    // 12:00:01.
    const std::time_t first = system_clock::to_time_t(floor<seconds>(after)) + 1;
    std::tm start{};
    localtime_r(&first, &start);
    sys_days day = sys_days(year_month_day(year(start.tm_year + 1900), month(unsigned(start.tm_mon + 1)),
                                           std::chrono::day(unsigned(start.tm_mday))));
    for (bool first_day = true;; first_day = false, day += days(1)) {
        year_month_day date(day);
        int y = int(date.year());
        // This ends the search for dates that never come, such as 30 February.
        if (y > Schedule::last_year) return std::nullopt;
        if (y < Schedule::first_year || !schedule.years[std::size_t(y - Schedule::first_year)]) continue;
        if (!schedule.months[unsigned(date.month())] || !schedule.days_of_month[unsigned(date.day())]) continue;
        // c_encoding counts from Sunday as 0, the schedule from Sunday as 1.
        if (!schedule.days_of_week[weekday(day).c_encoding() + 1]) continue;
        // The first day starts at the current hour, but minutes and seconds start at 0; those
        // already past are dropped by the test against first.
        for (int h = first_day ? start.tm_hour : 0; h < 24; ++h) {
            if (!schedule.hours[std::size_t(h)]) continue;
            for (int m = 0; m < 60; ++m) {
                if (!schedule.minutes[std::size_t(m)]) continue;
                for (int s = 0; s < 60; ++s) {
                    if (!schedule.seconds[std::size_t(s)]) continue;
                    std::tm local{};
                    local.tm_year = y - 1900;
                    local.tm_mon = int(unsigned(date.month())) - 1;
                    local.tm_mday = int(unsigned(date.day()));
                    local.tm_hour = h;
                    local.tm_min = m;
                    local.tm_sec = s;
                    local.tm_isdst = -1;
                    std::time_t at = std::mktime(&local);
                    // mktime shifts a local time that a clock change leaves out, 02:30 to 03:30
                    // for instance, so a changed hour or minute shows that the time does not exist
                    // on that day.
                    if (at == std::time_t(-1) || local.tm_hour != h || local.tm_min != m) continue;  // skipped
                    if (at >= first) return system_clock::from_time_t(at);
                }
            }
        }
    }
}

// Empty both for text that does not parse and for a schedule with no run left.
std::optional<std::string> next_run_time(std::string_view text, std::chrono::system_clock::time_point now) {
    auto parsed = parse_claw_cron(text);
    if (!parsed) return std::nullopt;
    auto at = next_fire(*parsed, now);
    if (!at) return std::nullopt;
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
    // The cast below would turn a negative count into a huge one.
    if (millis < 0) return std::nullopt;
    return platform::millis_to_rfc3339(static_cast<std::uint64_t>(millis));
}

}  // namespace kestrova::cron
