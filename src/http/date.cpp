/*
 * Formats times as HTTP dates in GMT, keeping the current one as text per thread until the second
 * changes.
 */
#include "http/date.hpp"

#include <cstdio>
#include <ctime>

namespace kestrova::http {

namespace {

std::string format_seconds(std::time_t seconds) {
    // Fixed English names: the Date header does not follow the locale.
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[40];
    // tm_year counts from 1900, so 94 prints as 1994; tm_wday and tm_mon start at 0 and index the
    // tables directly.
    int n = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                          months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace

std::string http_date(std::chrono::system_clock::time_point when) {
    return format_seconds(std::chrono::system_clock::to_time_t(when));
}

// The reference is to the calling thread's own string, which a later call may rewrite: copy it to
// keep it.
const std::string& http_date_now() {
    thread_local std::time_t cached_second = -1;
    thread_local std::string cached;
    auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // Tests for a difference, not for a later time, so a clock set back refreshes the text too.
    if (now != cached_second) {
        cached = format_seconds(now);
        cached_second = now;
    }
    return cached;
}

}  // namespace kestrova::http
