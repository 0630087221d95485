/*
 * Writes times as UTC text. Milliseconds are split into a day number, which civil_from_days turns
 * into a date, and a time of day. nanos_to_rfc3339 reuses that for the whole seconds and puts in
 * its own fraction, and now_rfc3339 feeds it the system clock. now_timestamp stands apart and
 * takes its fields from the calendar types of std::chrono.
 */
#include "platform/time.hpp"

#include <chrono>
#include <cstdio>

namespace kestrova::platform {

namespace {

// The last year the calendar of stored time stamps can hold.
constexpr std::int64_t max_year = 262143;
// A coarse bound tested before the conversion; it lies far past max_year, so the year is tested
// again afterwards.
constexpr std::uint64_t max_millis = 185480451503999999ULL;

struct CivilDate {
    std::int64_t year;
    unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's algorithm).
CivilDate civil_from_days(std::int64_t z) {
    // Counts from 0000-03-01 instead: with years starting in March the leap day comes last, and
    // one formula fits the month lengths.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<std::uint64_t>(z - era * 146097);
    // Day 0 becomes 719468 above, which gives era 4 and doe 135080; then yoe is 369, doy 306 and
    // mp 10, so the result is 1 January 1970.
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close a year that began in March, so the calendar year is one higher.
    return {m <= 2 ? y + 1 : y, m, d};
}

}  // namespace

std::string millis_to_rfc3339(std::uint64_t millis) {
    if (millis > max_millis) return {};
    const auto date = civil_from_days(static_cast<std::int64_t>(millis / 86'400'000));
    if (date.year > max_year) return {};
    const std::uint64_t secs = (millis / 1000) % 86400;
    const std::uint64_t fraction = millis % 1000;
    char buf[64];
    // Years past 9999 carry a sign, as RFC 3339 writers extend the four-digit form.
    int n = std::snprintf(buf, sizeof buf, date.year > 9999 ? "%+lld" : "%04lld", static_cast<long long>(date.year));
    n += std::snprintf(buf + n, sizeof buf - std::size_t(n), "-%02u-%02uT%02u:%02u:%02u", date.month, date.day,
                       unsigned(secs / 3600), unsigned(secs / 60 % 60), unsigned(secs % 60));
    if (fraction != 0) n += std::snprintf(buf + n, sizeof buf - std::size_t(n), ".%03u", unsigned(fraction));
    return std::string(buf, std::size_t(n)) + "+00:00";
}

std::string nanos_to_rfc3339(std::uint64_t seconds, std::uint32_t nanos) {
    // Tested before the multiplication below, which could otherwise overflow.
    if (seconds > max_millis / 1000) return {};
    std::string text = millis_to_rfc3339(seconds * 1000);
    if (text.empty() || nanos == 0) return text;
    char fraction[16];
    // 500'000'000 gives ".500", 1'500'000 gives ".001500", and 1 gives ".000000001".
    if (nanos % 1'000'000 == 0)
        std::snprintf(fraction, sizeof fraction, ".%03u", unsigned(nanos / 1'000'000));
    else if (nanos % 1000 == 0)
        std::snprintf(fraction, sizeof fraction, ".%06u", unsigned(nanos / 1000));
    else
        std::snprintf(fraction, sizeof fraction, ".%09u", unsigned(nanos));
    text.insert(text.size() - 6, fraction);  // before "+00:00"
    return text;
}

std::string now_rfc3339() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return nanos_to_rfc3339(static_cast<std::uint64_t>(nanos / 1'000'000'000),
                            static_cast<std::uint32_t>(nanos % 1'000'000'000));
}

std::string now_timestamp() {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto days = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day ymd{days};
    const std::chrono::hh_mm_ss hms{now - days};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                  int(hms.seconds().count()));
    return buf;
}

}  // namespace kestrova::platform
